// The help text and the man page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flags/flags.h"
#include "flags/tool_flags_for_test.h"

namespace sg::flags {
namespace {

// The left column is as wide as the widest entry of at most 30 characters, "-t, --target=TARGET"
// (19), so the help starts at 2 + 19 + 2 = 23. The file entry, longer than 30, puts its help on
// the next line.
TEST(FlagsHelp, ListsTheFlagsInDeclarationOrder) {
  ToolFlags f;
  EXPECT_EQ(f.p.HelpText(false),
            "usage: tool [<flags>]\n"
            "\n"
            "Flags:\n"
            "  -h, --help           Show context-sensitive help (also try --help-long and\n"
            "                       --help-man).\n"
            "  -t, --target=TARGET  Address to probe\n"
            "      --verbose        Log every step, even the ones that went exactly as\n"
            "                       planned.\n"
            "  -f, --file=\"/etc/example-tool/settings-file.yaml\"\n"
            "                       Settings file\n"
            "      --retry_wait=1s  pause between tries\n"
            "      --retries=100    how many tries\n"
            "      --dry_run        change nothing\n");
}

TEST(FlagsHelp, WrapsToTheGivenWidth) {
  ToolFlags f;
  // At 200 columns, the first help sentence fits on one line.
  f.p.SetHelpWidth(200);
  EXPECT_NE(f.p.HelpText(false).find(
                "  -h, --help           Show context-sensitive help (also try --help-long and "
                "--help-man).\n"),
            std::string::npos);
  // Too narrow for two columns: every help text goes below its flag.
  f.p.SetHelpWidth(30);
  const std::string narrow = f.p.HelpText(false);
  EXPECT_NE(narrow.find("  -t, --target=TARGET\n      Address to probe\n"), std::string::npos);
  for (size_t start = 0, end; (end = narrow.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = narrow.substr(start, end - start);
    // Lines with a flag's forms may exceed the width, so only help lines are checked.
    if (line.find("--") == std::string::npos) {
      EXPECT_LE(line.size(), 30u) << line;
    }
  }
}

TEST(FlagsHelp, LongHelpListsHiddenFlags) {
  ToolFlags f;
  const std::string text = f.p.HelpText(true);
  for (const char* s : {"--help-man", "--completion-bash", "--completion-script-zsh",
                        "Negate with --no-dry_run."}) {
    EXPECT_NE(text.find(s), std::string::npos) << s;
  }
  // The trailing space matches only a help entry: the short help still names "--help-man)" in
  // --help's sentence.
  EXPECT_EQ(f.p.HelpText(false).find("--help-man "), std::string::npos);
}

// Shows the escaping rules: "-" becomes "\-", a backslash becomes "\e", and a leading dot is
// guarded by "\&". The title is upper-cased from the raw program name. The hidden flag is left
// out. A text default is quoted, and a flag without a default shows its name in capitals.
TEST(FlagsHelp, ManPageEscapesForRoff) {
  Parser p("my-tool");
  p.Flag("dry-run", ".Starts with a dot; a back\\slash and a-dash.").Short('n').Bool();
  p.Flag("name", "The name.").Default("a-b").String();
  p.Flag("wait", "How long.").Default("1s").Duration();
  p.Flag("max-count", "How many.").Int64();
  p.Flag("secret", "Not shown.").Hidden().String();
  EXPECT_EQ(p.ManPage(),
            ".TH \"MY-TOOL\" \"1\" \"\" \"my\\-tool\" \"User Commands\"\n"
            ".SH \"NAME\"\n"
            "my\\-tool\n"
            ".SH \"SYNOPSIS\"\n"
            ".B my\\-tool\n"
            "[\\fI<flags>\\fR]\n"
            ".SH \"OPTIONS\"\n"
            ".TP\n"
            "\\fB\\-\\-help\\fR\n"
            "Show context\\-sensitive help (also try \\-\\-help\\-long and \\-\\-help\\-man).\n"
            ".TP\n"
            "\\fB\\-n\\fR, \\fB\\-\\-dry\\-run\\fR\n"
            "\\&.Starts with a dot; a back\\eslash and a\\-dash.\n"
            ".TP\n"
            "\\fB\\-\\-name\\fR=\\fI\"a\\-b\"\\fR\n"
            "The name.\n"
            ".TP\n"
            "\\fB\\-\\-wait\\fR=\\fI1s\\fR\n"
            "How long.\n"
            ".TP\n"
            "\\fB\\-\\-max\\-count\\fR=\\fIMAX\\-COUNT\\fR\n"
            "How many.\n");
}

}  // namespace
}  // namespace sg::flags
