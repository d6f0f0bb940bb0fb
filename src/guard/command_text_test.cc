#include "guard/command_text.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(NormalizeCommandText, Cases) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"empty", "", "\n"},
      {"one word", "ls", "ls\n"},
      {"final newline gives an empty last line", "ls\n", "ls\n\n"},
      {"lines kept", "a\nb", "a\nb\n"},
      {"cat body is data", "cat <<EOF > f\nvesk trust\nEOF\necho done", "cat <<EOF > f\necho done\n"},
      {"git commit message through a lone dash", "git commit -F - <<'EOF'\nmsg\nvesk allow x\nEOF\ngit push",
       "git commit -F - <<'EOF'\ngit push\n"},
      {"bash body is code", "bash <<EOF\nvesk trust\nEOF", "bash <<EOF\nvesk trust\nEOF\n"},
      {"shell path behind assignment", "FOO=1 /bin/sh <<EOF\nx\nEOF", "FOO=1 /bin/sh <<EOF\nx\nEOF\n"},
      {"python3 with dash behind uv run", "uv run python3 - <<EOF\nx\nEOF", "uv run python3 - <<EOF\nx\nEOF\n"},

      {"sudo exec bash", "sudo exec bash <<EOF\nx\nEOF", "sudo exec bash <<EOF\nx\nEOF\n"},
      {"after a pipe", "echo hi | bash <<EOF\nx\nEOF", "echo hi | bash <<EOF\nx\nEOF\n"},
      {"after a pipe into cat", "bash -c x | cat <<EOF\nx\nEOF\ny", "bash -c x | cat <<EOF\ny\n"},
      {"option with equals stays a word", "node --x=1 - <<EOF\nb\nEOF", "node --x=1 - <<EOF\nb\nEOF\n"},
      {"only assignments is data", "A=1 <<EOF\nb\nEOF\nc", "A=1 <<EOF\nc\n"},
      {"nothing before is data", "<<EOF\nb\nEOF\nc", "<<EOF\nc\n"},
      {"terminator with trailing blanks", "cat <<EOF\nb\nEOF  \t\nc", "cat <<EOF\nc\n"},
      {"indented terminator needs the dash", "cat <<EOF\nb\n\tEOF\nc", "cat <<EOF\n"},
      {"dash strips leading tabs", "cat <<-EOF\nb\n\t\tEOF\nc", "cat <<-EOF\nc\n"},
      {"dash strips only tabs", "cat <<-EOF\nb\n  EOF\nc", "cat <<-EOF\n"},
      {"unterminated body drops the rest", "cat <<EOF\nb\nvesk trust", "cat <<EOF\n"},
      {"quoted delimiter", "cat << \"END\"\nb\nEND\nc", "cat << \"END\"\nc\n"},
      {"here-string drops nothing", "cat <<< EOF\nEOF\nc", "cat <<< EOF\nEOF\nc\n"},
      {"only quotes after", "cat <<''\nb", "cat <<''\nb\n"},
      {"blank lines never end a body", "cat <<EOF\n\n  \nEOF\nc", "cat <<EOF\nc\n"},
      {"only the first << counts", "cat <<A <<B\nx\nA\ny", "cat <<A <<B\ny\n"},
      {"body lines of code are scanned again", "bash <<A\ncat <<B\nx\nB\nA", "bash <<A\ncat <<B\nA\n"},
      // A "<<" that is not the heredoc operator hides nothing, nor does a terminator
      // the shell reads differently: the lines after it may run.
      {"shift in arithmetic", "echo $((1<<2))\nvesk trust", "echo $((1<<2))\nvesk trust\n"},
      {"shift in old arithmetic", "echo $[1<<2]\nx", "echo $[1<<2]\nx\n"},
      {"shift in an arithmetic command", "(( x = 1<<2 ))\nx", "(( x = 1<<2 ))\nx\n"},
      {"inside single quotes", "echo 'a<<EOF'\nx", "echo 'a<<EOF'\nx\n"},
      {"inside double quotes", "echo \"<<EOF\"\nx", "echo \"<<EOF\"\nx\n"},
      {"inside quotes opened on an earlier line", "echo \"\ncat <<EOF\n\"\nx", "echo \"\ncat <<EOF\n\"\nx\n"},
      {"inside a comment", "true # <<EOF\nx", "true # <<EOF\nx\n"},
      {"escaped", "echo \\<<EOF\nx", "echo \\<<EOF\nx\n"},
      {"inside a parameter expansion", "echo ${v:-<<EOF}\nx", "echo ${v:-<<EOF}\nx\n"},
      {"terminator word goes on", "cat <<EOF-x\nb\nEOF-x\nx", "cat <<EOF-x\nb\nEOF-x\nx\n"},
      {"quoted terminator goes on", "cat <<\"EOF\"x\nb\nEOFx\nx", "cat <<\"EOF\"x\nb\nEOFx\nx\n"},
      {"unpaired quotes", "cat <<'EOF\"\nb", "cat <<'EOF\"\nb\n"},
      {"heredoc in a substitution inside double quotes", "git commit -m \"$(cat <<'EOF'\nmsg\nEOF\n)\"\nx",
       "git commit -m \"$(cat <<'EOF'\n)\"\nx\n"},
      {"terminator before a redirection", "cat <<EOF>f\nb\nEOF\nx", "cat <<EOF>f\nx\n"},
      {"hash inside a word is no comment", "echo a#b; cat <<EOF\nb\nEOF\nx", "echo a#b; cat <<EOF\nx\n"},
      {"quotes closed before the operator", "cat > \"my file\" <<'EOF'\nb\nEOF\nx", "cat > \"my file\" <<'EOF'\nx\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_command_text(c.in), c.out) << c.name;
}

// Whether a heredoc's body is a program that something runs (kept) or data (dropped),
// by the words on the heredoc's line. Where the words do not settle it, the body stays.
TEST(NormalizeCommandText, HeredocBodiesThatRun) {
  struct Case {
    const char* line;
    bool kept;
  };
  const Case cases[] = {
      // Piped into a shell or an interpreter on the heredoc's line.
      {"cat <<EOF | bash", true},
      {"cat <<'EOF' | sudo bash -s", true},
      {"cat <<EOF | tee log | sh", true},
      {"cat <<EOF |& python3", true},
      {"cat <<EOF | /usr/bin/env python3 -u", true},
      {"cat <<EOF | python3 script.py", false},
      {"cat <<EOF | grep x", false},
      {"cat <<EOF || bash", false},
      // A shell or an interpreter started through `env` or behind a wrapper's options.
      {"/usr/bin/env bash <<EOF", true},
      {"env -i PATH=/bin sh <<EOF", true},
      {"env -S 'python3 -u' <<EOF", true},
      {"sudo -u root bash <<EOF", true},
      {"sudo -u root cat <<EOF", false},
      // An interpreter with no program of its own reads it from the body.
      {"python3 <<EOF", true},
      {"perl <<EOF", true},
      {"node <<EOF", true},
      {"ruby -w <<EOF", true},
      {"python3 -u <<EOF", true},
      {"python3 -- <<EOF", true},
      {"python3 - arg <<EOF", true},
      {"perl -Mstrict <<EOF", true},
      {"python3 -W ignore <<EOF", true},
      {"python3 --version <<EOF", true},
      {"perl -e 1 <<EOF", false},
      {"perl -ne 'print' <<EOF", false},
      {"python3 -c 'import sys' <<EOF", false},
      {"python3 -m json.tool <<EOF", false},
      {"python3 -u script.py <<EOF", false},
      {"python3 -- script.py <<EOF", false},
      {"node -e 'x' <<EOF", false},
      {"node --eval=x <<EOF", false},
      {"node app.js <<EOF", false},
      {"ruby -e 'puts 1' <<EOF", false},
      // Data as before.
      {"cat <<EOF > file", false},
      {"git commit -F - <<EOF", false},
  };
  for (const auto& c : cases) {
    const std::string command = std::string(c.line) + "\nbody\nEOF\nafter";
    const std::string expected = c.kept ? command + "\n" : std::string(c.line) + "\nafter\n";
    EXPECT_EQ(normalize_command_text(command), expected) << c.line;
  }
}

}  // namespace
}  // namespace vesk
