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
      {"python3 without dash is data", "python3 <<EOF\nx\nEOF\ny", "python3 <<EOF\ny\n"},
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

}  // namespace
}  // namespace vesk
