#include "core/git_reach/shell.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kivo::git_reach {

namespace {

// How deep substitutions and subshells may nest, one within another.
constexpr int kMaxDepth = 32;

bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// The characters that end a word outside quotes.
bool breaks_word(char c) { return blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>'; }

// One here-document waiting for the end of its line: its closing word, whether tabs before it go,
// and whether its text is expanded (an unquoted word).
struct HereDoc {
  std::string end;
  bool strip_tabs = false;
  bool expanded = false;
};

class Reader {
 public:
  // `base`: where `text` begins in the text the commands are reported in (a backquote's text is
  // read apart, its commands reported where it begins).
  Reader(std::string_view text, const ShellCommand& on, int depth, std::optional<size_t> base)
      : t_(text), on_(on), depth_(depth), base_(base) {}

  bool read() {
    list(false);
    return !failed_;
  }

 private:
  std::string_view t_;
  const ShellCommand& on_;
  const int depth_;
  const std::optional<size_t> base_;
  size_t i_ = 0;
  bool failed_ = false;
  std::vector<HereDoc> heredocs_;

  size_t at(size_t offset) const { return base_ ? *base_ : offset; }
  bool more() const { return !failed_ && i_ < t_.size(); }
  bool next_is(std::string_view s) const { return t_.substr(i_).starts_with(s); }

  enum class Expect { Command, Args, ForHead, CaseSubject, CaseIn, CasePattern, FunctionName, Test };

  // Commands until the text ends or, `closing`, the `)` that closes this list.
  void list(bool closing) {
    std::vector<ShellWord> words;
    size_t start = 0;
    Expect expect = Expect::Command;
    int cases = 0;  // `case` commands open
    const auto flush = [&] {
      if (!words.empty()) on_(words, at(start));
      words.clear();
    };
    // A separator ends the command; in a `case`, `;;` brings back its patterns.
    const auto separate = [&](bool case_arm) {
      flush();
      if (expect == Expect::CasePattern || expect == Expect::CaseIn || expect == Expect::CaseSubject) return;
      expect = case_arm && cases > 0 ? Expect::CasePattern : Expect::Command;
    };
    while (!failed_) {
      while (i_ < t_.size() && (blank(t_[i_]) || next_is("\\\n"))) i_ += t_[i_] == '\\' ? 2 : 1;
      if (i_ >= t_.size()) {
        if (closing) failed_ = true;
        flush();
        return;
      }
      const char c = t_[i_];
      if (expect == Expect::Test && c != '\n' && (c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>')) {
        ++i_;  // the operators of `[[ ]]` are its own
        continue;
      }
      if (c == '#') {
        while (i_ < t_.size() && t_[i_] != '\n') ++i_;
        continue;
      }
      if (c == '\n') {
        ++i_;
        if (expect != Expect::CasePattern && expect != Expect::CaseIn) separate(false);
        here_documents();
        continue;
      }
      if (c == ';') {
        const bool arm = next_is(";;") || next_is(";&");
        i_ += arm ? (next_is(";;&") ? 3 : 2) : 1;
        separate(arm);
        continue;
      }
      if (c == '&' || c == '|') {
        if (c == '&' && next_is("&>")) {
          redirection();
          continue;
        }
        const bool pattern = expect == Expect::CasePattern;
        i_ += (next_is("&&") || next_is("||") || next_is("|&")) ? 2 : 1;
        if (!pattern) separate(false);
        continue;
      }
      if (next_is("<(") || next_is(">(")) {
        // A process's substitution: its commands run, and it stands as a word of this one.
        inner_list(i_ + 2);
        continue;
      }
      if (c == '<' || c == '>') {
        redirection();
        continue;
      }
      if (c == ')') {
        ++i_;
        if (expect == Expect::CasePattern) {
          expect = Expect::Command;
          continue;
        }
        if (closing) {
          flush();
          return;
        }
        separate(false);
        continue;
      }
      if (c == '(') {
        if (expect == Expect::CasePattern) {
          ++i_;
          continue;
        }
        // `name ()`: a function's definition, its body the commands that follow.
        if (expect == Expect::Args && words.size() == 1 && function_parens()) {
          words.clear();
          expect = Expect::Command;
          continue;
        }
        if (next_is("((")) {
          skip_arithmetic(i_);
          continue;
        }
        flush();
        inner_list(i_ + 1);
        expect = Expect::Args;
        continue;
      }
      const size_t word_at = i_;
      ShellWord w = word();
      if (failed_) return;
      // A file descriptor's number just before a redirection is no word of the command.
      if (!w.quoted && i_ < t_.size() && (t_[i_] == '<' || t_[i_] == '>') &&
          std::ranges::all_of(w.text, [](char d) { return d >= '0' && d <= '9'; }))
        continue;
      const std::string_view plain = w.quoted ? std::string_view() : std::string_view(w.text);
      switch (expect) {
        case Expect::ForHead:
          if (plain == "do") expect = Expect::Command;
          continue;
        case Expect::CaseSubject:
          expect = Expect::CaseIn;
          continue;
        case Expect::CaseIn:
          if (plain == "in") {
            ++cases;
            expect = Expect::CasePattern;
          }
          continue;
        case Expect::CasePattern:
          if (plain == "esac") {
            --cases;
            expect = Expect::Args;
          }
          continue;
        case Expect::FunctionName:
          function_parens();
          expect = Expect::Command;
          continue;
        case Expect::Test:
          if (plain == "]]") expect = Expect::Args;
          continue;
        case Expect::Args:
          words.push_back(std::move(w));
          continue;
        case Expect::Command:
          break;
      }
      if (plain == "if" || plain == "then" || plain == "elif" || plain == "else" || plain == "do" || plain == "while" ||
          plain == "until" || plain == "{" || plain == "!" || plain == "time")
        continue;
      if (plain == "fi" || plain == "done" || plain == "}") {
        expect = Expect::Args;
        continue;
      }
      if (plain == "esac") {
        if (cases > 0) --cases;
        expect = Expect::Args;
        continue;
      }
      if (plain == "for" || plain == "select") {
        expect = Expect::ForHead;
        continue;
      }
      if (plain == "case") {
        expect = Expect::CaseSubject;
        continue;
      }
      if (plain == "function") {
        expect = Expect::FunctionName;
        continue;
      }
      if (plain == "[[") {
        expect = Expect::Test;
        continue;
      }
      if (shell_assignment(w)) {
        // An array's assignment: its words are no command.
        if (i_ < t_.size() && t_[i_] == '(') skip_parens();
        continue;
      }
      start = word_at;
      words.push_back(std::move(w));
      expect = Expect::Args;
    }
  }

  // The commands from `from` to the `)` that closes them (a subshell's, a substitution's), one level
  // deeper.
  void inner_list(size_t from) {
    if (depth_ + 1 > kMaxDepth) return void(failed_ = true);
    Reader inner(t_, on_, depth_ + 1, base_);
    inner.i_ = from;
    inner.list(true);
    i_ = inner.i_;
    failed_ = failed_ || inner.failed_;
  }

  // After a function's name: its `()` (blanks around them); false, and nothing taken, without them.
  bool function_parens() {
    size_t j = i_;
    while (j < t_.size() && blank(t_[j])) ++j;
    if (j >= t_.size() || t_[j] != '(') return false;
    ++j;
    while (j < t_.size() && blank(t_[j])) ++j;
    if (j >= t_.size() || t_[j] != ')') return false;
    i_ = j + 1;
    return true;
  }

  // `(( ... ))` and `$(( ... ))` from `from` (at their first `(`): arithmetic, no command.
  void skip_arithmetic(size_t from) {
    int open = 0;
    for (i_ = from; i_ < t_.size(); ++i_) {
      if (t_[i_] == '(') ++open;
      else if (t_[i_] == ')' && --open == 0) {
        ++i_;
        return;
      }
    }
    failed_ = true;
  }

  // The parentheses of an array's words, quotes within them kept whole.
  void skip_parens() {
    int open = 0;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '\\') i_ += 2;
      else if (c == '\'' || c == '"') {
        const size_t end = t_.find(c, i_ + 1);
        if (end == std::string_view::npos) return void(failed_ = true);
        i_ = end + 1;
      } else {
        ++i_;
        if (c == '(') ++open;
        else if (c == ')' && --open == 0) return;
      }
    }
    failed_ = true;
  }

  // A redirection and the word it names (a here-document's closing word: its text is read at the
  // end of the line).
  void redirection() {
    bool heredoc = false, strip = false;
    if (next_is("<<<")) {
      i_ += 3;  // a here-string: its word is text
    } else if (next_is("<<-")) {
      heredoc = strip = true;
      i_ += 3;
    } else if (next_is("<<")) {
      heredoc = true;
      i_ += 2;
    } else {
      ++i_;
      while (i_ < t_.size() && (t_[i_] == '>' || t_[i_] == '&' || t_[i_] == '|' || t_[i_] == '<')) ++i_;
    }
    while (i_ < t_.size() && blank(t_[i_])) ++i_;
    // No word (`< <(sort a)`): what follows is read as it stands.
    if (i_ >= t_.size() || breaks_word(t_[i_])) return;
    ShellWord target = word();
    if (heredoc) heredocs_.push_back({target.text, strip, !target.quoted});
  }

  // The here-documents of the line just ended: their text is no command, but what an unquoted one
  // substitutes runs.
  void here_documents() {
    for (const HereDoc& doc : std::exchange(heredocs_, {})) {
      while (i_ < t_.size()) {
        const size_t end = std::min(t_.find('\n', i_), t_.size());
        std::string_view line = t_.substr(i_, end - i_);
        const size_t line_at = i_;
        i_ = std::min(end + 1, t_.size());
        if (doc.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
        if (line == doc.end) break;
        if (!doc.expanded || line.find_first_of("$`") == std::string_view::npos) continue;
        Reader body(line, on_, depth_ + 1, at(line_at));
        ShellWord ignored;
        body.quoted_text(ignored, false);
        if (body.failed_) return void(failed_ = true);
      }
    }
  }

  // A word at i_ (not at a character that breaks one).
  ShellWord word() {
    ShellWord w;
    const size_t start = i_;
    bool bracket = false;  // an unquoted `[` that a `]` may close into a pattern
    while (i_ < t_.size() && !failed_) {
      const char c = t_[i_];
      if (breaks_word(c)) break;
      if (c == '\\') {
        w.quoted = true;
        if (i_ + 1 < t_.size() && t_[i_ + 1] != '\n') w.text += t_[i_ + 1];
        i_ = std::min(i_ + 2, t_.size());
        continue;
      }
      if (c == '\'') {
        const size_t end = t_.find('\'', i_ + 1);
        if (end == std::string_view::npos) return failed_ = true, w;
        w.text.append(t_.substr(i_ + 1, end - i_ - 1));
        w.quoted = true;
        i_ = end + 1;
        continue;
      }
      if (c == '"') {
        ++i_;
        w.quoted = true;
        quoted_text(w, true);
        continue;
      }
      if (c == '`' || c == '$') {
        substitution(w, false);
        continue;
      }
      if (c == '*' || c == '?' || (c == ']' && bracket)) w.glob = true;
      if (c == '[') bracket = true;
      if (c == '~' && i_ == start) w.expanded = true;
      w.text += c;
      ++i_;
    }
    w.raw = t_.substr(start, std::min(i_, t_.size()) - start);
    return w;
  }

  // Text inside double quotes up to the closing one (`closed`), or to the end (a here-document).
  void quoted_text(ShellWord& w, bool closed) {
    while (i_ < t_.size() && !failed_) {
      const char c = t_[i_];
      if (closed && c == '"') {
        ++i_;
        return;
      }
      if (c == '\\' && i_ + 1 < t_.size()) {
        const char n = t_[i_ + 1];
        if (n == '$' || n == '`' || n == '"' || n == '\\') w.text += n;
        else if (n != '\n') w.text.append(t_.substr(i_, 2));
        i_ += 2;
        continue;
      }
      if (c == '`' || c == '$') {
        substitution(w, true);
        continue;
      }
      w.text += c;
      ++i_;
    }
    if (closed) failed_ = true;
  }

  // `$...` or a backquote at i_: the commands of a command's substitution are read as commands;
  // anything else is an expansion, left as written.
  void substitution(ShellWord& w, bool in_quotes) {
    const size_t start = i_;
    if (t_[i_] == '`') {
      // Its text, its backslashes before `$`, a backquote and a backslash taken off, is read apart.
      std::string inner;
      size_t j = i_ + 1;
      for (; j < t_.size() && t_[j] != '`'; ++j) {
        if (t_[j] == '\\' && j + 1 < t_.size() && (t_[j + 1] == '`' || t_[j + 1] == '$' || t_[j + 1] == '\\')) ++j;
        inner += t_[j];
      }
      if (j >= t_.size()) return void(failed_ = true);
      i_ = j + 1;
      w.expanded = true;
      w.text.append(t_.substr(start, i_ - start));
      if (depth_ + 1 > kMaxDepth) return void(failed_ = true);
      Reader sub(inner, on_, depth_ + 1, at(start));
      if (!sub.read()) failed_ = true;
      return;
    }
    if (i_ + 1 >= t_.size()) {
      w.text += '$';
      ++i_;
      return;
    }
    const char n = t_[i_ + 1];
    if (n == '(') {
      w.expanded = true;
      if (i_ + 2 < t_.size() && t_[i_ + 2] == '(') {
        skip_arithmetic(i_ + 1);
      } else {
        inner_list(i_ + 2);
      }
    } else if (n == '{') {
      w.expanded = true;
      parameter();
    } else if (n == '\'' && !in_quotes) {
      // `$'...'`: its backslashes' meanings are bash's own; what it stands for is not read.
      w.expanded = true;
      size_t j = i_ + 2;
      while (j < t_.size() && t_[j] != '\'') j += t_[j] == '\\' ? 2 : 1;
      if (j >= t_.size()) return void(failed_ = true);
      i_ = j + 1;
    } else if (name_start(n)) {
      w.expanded = true;
      i_ += 2;
      while (i_ < t_.size() && name_char(t_[i_])) ++i_;
    } else if ((n >= '0' && n <= '9') || n == '@' || n == '*' || n == '#' || n == '?' || n == '$' || n == '!' || n == '-') {
      w.expanded = true;
      i_ += 2;
    } else {
      w.text += '$';
      ++i_;
      return;
    }
    if (i_ <= t_.size()) w.text.append(t_.substr(start, std::min(i_, t_.size()) - start));
  }

  // `${...}` from its `$`: up to its closing brace, its own quotes, braces and substitutions read
  // as they are.
  void parameter() {
    i_ += 2;
    int open = 1;
    while (i_ < t_.size() && !failed_) {
      const char c = t_[i_];
      if (c == '\\') {
        i_ += 2;
      } else if (c == '\'') {
        const size_t end = t_.find('\'', i_ + 1);
        if (end == std::string_view::npos) return void(failed_ = true);
        i_ = end + 1;
      } else if (c == '"') {
        ++i_;
        ShellWord ignored;
        quoted_text(ignored, true);
      } else if (c == '`' || (c == '$' && i_ + 1 < t_.size() && t_[i_ + 1] != '{')) {
        ShellWord ignored;
        substitution(ignored, true);
      } else if (c == '$') {
        i_ += 2;
        ++open;
      } else {
        ++i_;
        if (c == '}' && --open == 0) return;
      }
    }
    failed_ = true;
  }
};

}  // namespace

bool shell_assignment(const ShellWord& word) {
  const std::string_view raw = word.raw;
  if (raw.empty() || !name_start(raw[0])) return false;
  size_t i = 1;
  while (i < raw.size() && name_char(raw[i])) ++i;
  if (i < raw.size() && raw[i] == '+') ++i;
  return i < raw.size() && raw[i] == '=';
}

bool shell_commands(std::string_view text, const ShellCommand& on) { return Reader(text, on, 0, std::nullopt).read(); }

}  // namespace kivo::git_reach
