// Shell completion: the bash and zsh scripts, which ask the program itself for candidates through
// --completion-bash, and the candidates it answers with.

#include <set>
#include <utility>

#include "flags/flags.h"
#include "flags/tokenizer.h"

namespace sg::flags {
namespace {

// A shell identifier made from the program name, for the completion function.
std::string ShellIdentifier(std::string_view program) {
  std::string out = "_";
  for (char c : program) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += ok ? c : '_';
  }
  out += "_complete";
  return out;
}

// The program name as one single-quoted shell word.
std::string ShellQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::string Parser::BashCompletionScript() const {
  const std::string fn = ShellIdentifier(program_);
  std::string out = "# bash completion for ";
  out += program_;
  out += "; load it with:\n#   source <(";
  out += program_;
  out += " --completion-script-bash)\n";
  out += fn;
  out +=
      "() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]}\n"
      "  [[ $cur == = ]] && cur=\n"
      "  local IFS=$'\\n'\n"
      "  local candidates\n"
      "  candidates=$(\"${COMP_WORDS[0]}\" --completion-bash \"${COMP_WORDS[@]:1:COMP_CWORD}\" "
      "2>/dev/null)\n"
      "  if [[ -n $candidates ]]; then\n"
      "    COMPREPLY=($(compgen -W \"$candidates\" -- \"$cur\"))\n"
      "  else\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "  fi\n"
      "}\n"
      "complete -o default -F ";
  out += fn;
  out += ' ';
  out += ShellQuote(program_);
  out += '\n';
  return out;
}

std::string Parser::ZshCompletionScript() const {
  const std::string fn = ShellIdentifier(program_);
  std::string out = "#compdef ";
  out += program_;
  out += "\n# zsh completion for ";
  out += program_;
  out += "; load it with:\n#   source <(";
  out += program_;
  out += " --completion-script-zsh)\n";
  out += fn;
  out +=
      "() {\n"
      "  if [[ $PREFIX == --*=* ]]; then\n"
      "    compset -P '*='\n"
      "    _files\n"
      "    return\n"
      "  fi\n"
      "  local -a candidates\n"
      "  candidates=(${(f)\"$(\"${words[1]}\" --completion-bash \"${(@)words[2,CURRENT]}\" "
      "2>/dev/null)\"})\n"
      "  if (( ${#candidates} )); then\n"
      "    compadd -- \"${candidates[@]}\"\n"
      "  else\n"
      "    _files\n"
      "  fi\n"
      "}\n"
      // Installed in fpath, this file is the body of the autoloaded _<program>: complete now.
      "if [[ ${funcstack[1]} == ";
  out += ShellQuote("_" + program_);
  out += " ]]; then\n  ";
  out += fn;
  out +=
      " \"$@\"\n"
      "  return\n"
      "fi\n"
      "(( $+functions[compdef] )) || { autoload -Uz compinit && compinit; }\n"
      "compdef ";
  out += fn;
  out += ' ';
  out += ShellQuote(program_);
  out += '\n';
  return out;
}

std::string Parser::CompletionCandidates(const std::vector<std::string>& raw) const {
  // Bash splits "--config=/x" at "=" into three words; put them back together.
  std::vector<std::string> words;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == "=" && !words.empty()) {
      words.back() += "=";
      if (i + 1 < raw.size()) words.back() += raw[++i];
      continue;
    }
    words.push_back(raw[i]);
  }
  const std::string cur = words.empty() ? "" : words.back();
  if (cur.compare(0, 2, "--") == 0 && cur.find('=') != std::string::npos) return "";

  // Which flags are used already, and whether the word before the current one wants a value.
  std::set<const FlagClause*> used;
  bool wants_value = false;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& w = words[i];
    wants_value = false;
    if (w.compare(0, 2, "--") == 0 && w.size() > 2) {
      const size_t eq = w.find('=');
      // The --no- form of a flag that takes a value counts here too, though reading refuses it:
      // either way the flag is not offered again.
      const detail::LongName found =
          detail::ResolveLong(*this, std::string_view(w).substr(2, eq - 2));
      if (found.flag != nullptr) {
        used.insert(found.flag);
        wants_value = found.flag->TakesValue() && eq == std::string::npos;
      }
    } else if (w.size() > 1 && w[0] == '-') {
      for (size_t k = 1; k < w.size(); ++k) {
        const FlagClause* f = LookupShort(w[k]);
        if (f == nullptr) break;
        used.insert(f);
        if (f->TakesValue()) {
          wants_value = k + 1 == w.size();
          break;
        }
      }
    }
  }
  if (wants_value) return "";

  std::string out;
  auto offer = [&](const std::string& candidate) {
    if (candidate.compare(0, cur.size(), cur) == 0) {
      out += candidate;
      out += '\n';
    }
  };
  const bool negations = cur.compare(0, 4, "--no") == 0;
  for (const FlagClause* f : Ordered(false)) {
    if (used.count(f) != 0) continue;
    offer("--" + f->name_);
    if (negations && !f->TakesValue() && f != help_) offer("--no-" + f->name_);
  }
  return out;
}

}  // namespace sg::flags
