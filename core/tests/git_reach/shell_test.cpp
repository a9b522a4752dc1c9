// The commands of shell text as sh reads them, for what they run: quoting, substitutions,
// compound commands, here-documents and redirections, and text that cannot be read whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/git_reach/shell.hpp"

namespace core_git_reach_shell_test {

namespace {

using namespace kivo;

// Each command as its words with the quotes taken off, one space between; a word that holds an
// expansion marked with a `$` after it.
struct Read {
  std::vector<std::string> commands;
  bool whole = false;
};
Read read(const std::string& text) {
  Read out;
  out.whole = git_reach::shell_commands(text, [&](std::span<const git_reach::ShellWord> words, size_t) {
    std::string line;
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w.text + (w.expanded ? "$" : "");
    out.commands.push_back(line);
  });
  return out;
}

TEST(ShellText, EachCommandIsReadAsShReadsIt) {
  struct Case {
    std::string text;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"npm test", {"npm test"}},
      {"cd app && npm test || exit 1; echo done &", {"cd app", "npm test", "exit 1", "echo done"}},
      {"FOO=1 BAR=\"x y\" node x.js 2>&1 >/dev/null <in.txt", {"node x.js"}},
      {"echo \"$(make lint)\" 'x $(not this)' \\$x a\\ b", {"make lint", "echo $(make lint)$ x $(not this) $x a b"}},
      {"x=`git rev-parse HEAD`; y=\"`date`\"", {"git rev-parse HEAD", "date"}},
      {"cat <<EOF\nmake all\n$(whoami)\nEOF\nnpm test\n", {"cat", "whoami", "npm test"}},
      {"cat <<'EOF'\nmake all\n$(whoami)\nEOF\nnpm test\n", {"cat", "npm test"}},
      {"cat <<-END\n\tmake all\n\tEND\nnpm test\n", {"cat", "npm test"}},
      {"case \"$1\" in\n  a|b) make x ;;\n  (c) yarn y;;\n  *) npm test ;;\nesac\nnode z.js", {"make x", "yarn y", "npm test", "node z.js"}},
      {"for f in ci/*.sh lint; do sh \"$f\"; done", {"sh $f$"}},
      {"for f\ndo echo \"$f\"\ndone", {"echo $f$"}},
      {"[[ -n $x && -f y || ( z ) ]] && node z.js", {"node z.js"}},
      {"lint() {\n  eslint .\n}\nfunction fmt { prettier -w .; }\nlint", {"eslint .", "prettier -w .", "lint"}},
      {"if git diff --quiet; then exit 0; elif true; then :; else npm test; fi", {"git diff --quiet", "exit 0", "true", ":", "npm test"}},
      {"while read -r f; do node \"$f\"; done < list.txt", {"read -r f", "node $f$"}},
      {"(cd a && make) | { tee log; }", {"cd a", "make", "tee log"}},
      {"ARGS=(hook-impl --config=x)\nexec \"$PY\" -mpre_commit \"${ARGS[@]}\"", {"exec $PY$ -mpre_commit ${ARGS[@]}$"}},
      {"# npm test\nnode \\\n  check.js # run it", {"node check.js"}},
      {"echo $((1 + (2))) && ((i++)) && x", {"echo $((1 + (2)))$", "x"}},
      {"echo ${X:-$(make)} ${Y#\"}\"}", {"make", "echo ${X:-$(make)}$ ${Y#\"}\"}$"}},
      {"! time npm test", {"npm test"}},
      {"git diff --name-only | xargs eslint", {"git diff --name-only", "xargs eslint"}},
      {"diff <(sort a) b; cat < <(ls x)", {"sort a", "diff b", "ls x", "cat"}},
      {"[ ! -f \"$s\" ] && exit 0", {"[ ! -f $s$ ]", "exit 0"}},
      {"~/bin/tool x", {"~/bin/tool$ x"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto got = read(c.text);
    EXPECT_TRUE(got.whole) << c.text;
    EXPECT_EQ(got.commands, c.commands) << c.text;
  }
}

// A word's marks: an expansion, a pattern (a `[` only with its `]`), a quote (never a reserved
// word), an assignment.
TEST(ShellText, AWordSaysWhatItHolds) {
  std::vector<git_reach::ShellWord> words;
  ASSERT_TRUE(git_reach::shell_commands("x a*b [ c[de] 'if' \"$v\" A=1 ~u/x",
                                        [&](std::span<const git_reach::ShellWord> w, size_t) { words.assign(w.begin(), w.end()); }));
  ASSERT_EQ(words.size(), 8u);
  EXPECT_TRUE(words[1].glob);
  EXPECT_FALSE(words[2].glob);
  EXPECT_TRUE(words[3].glob);
  EXPECT_TRUE(words[4].quoted);
  EXPECT_EQ(words[4].text, "if");
  EXPECT_TRUE(words[5].expanded);
  EXPECT_TRUE(git_reach::shell_assignment(words[6]));
  EXPECT_FALSE(git_reach::shell_assignment(words[5]));
  EXPECT_TRUE(words[7].expanded);
}

// Text left open, or nested past the bound, cannot be read whole; the commands read before it are
// still given. Inputs made to be costly are read in one pass.
TEST(ShellText, TextThatCannotBeReadWholeSaysSo) {
  struct Case {
    std::string text;
    std::vector<std::string> commands;
  };
  std::string deep, deeper, parens;
  for (int i = 0; i < 31; ++i) deep += "$(";
  deep += "ls";
  for (int i = 0; i < 31; ++i) deep += ")";
  for (int i = 0; i < 40; ++i) deeper += "$(";
  deeper += "ls";
  for (int i = 0; i < 40; ++i) deeper += ")";
  for (int i = 0; i < (1 << 20); ++i) parens += "(";
  const Case cases[] = {
      {"npm test\necho 'oops", {"npm test"}},
      {"echo \"oops", {}},
      {"echo $(npm test", {"npm test"}},
      {"x=`make", {}},
      {"echo ${x", {}},
      {"echo $((1 + 2)", {}},
      {"A=(a b", {}},
      {deeper, {}},
      {parens, {}},
      {std::string((1 << 20) + 1, '`'), {}},
  };
  for (const auto& c : cases) {
    const auto got = read(c.text);
    EXPECT_FALSE(got.whole) << c.text.substr(0, 80);
    if (c.text.size() < 100) {
      EXPECT_EQ(got.commands, c.commands) << c.text;
    }
  }
  EXPECT_TRUE(read(deep).whole);
  // A megabyte of words, of quotes and of here-documents is read whole.
  std::string words, quotes, heredocs;
  size_t docs = 0;
  while (words.size() < (1 << 20)) words += "a.b ";
  while (quotes.size() < (1 << 20)) quotes += "'x' \"$y\" ";
  for (; heredocs.size() < (1 << 20); ++docs) heredocs += "cat <<E\n$(x)\nE\n";
  EXPECT_TRUE(read(words).whole);
  EXPECT_EQ(read(quotes).commands.size(), 1u);
  EXPECT_EQ(read(heredocs).commands.size(), 2 * docs);
}

}  // namespace

}  // namespace core_git_reach_shell_test
