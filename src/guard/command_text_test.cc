#include "guard/command_text.h"

#include <gtest/gtest.h>

#include <span>

namespace vesk {
namespace {

// A command and the text guard patterns see for it.
struct Normalized {
  const char* name;
  std::string in, out;
};

void expect_normalized(std::span<const Normalized> cases) {
  for (const auto& c : cases) EXPECT_EQ(normalize_command_text(c.in), c.out) << c.name;
}

TEST(NormalizeCommandText, Cases) {
  const Normalized cases[] = {
      {"empty", "", "\n"},
      {"one word", "ls", "ls\n"},
      {"white space after the last word is dropped", "ls \n\t\n", "ls\n"},
      {"white space of earlier lines stays", "ls \n\nx\n", "ls \n\nx\n"},
      {"terminator at the very end", "cat <<EOF\nb\nEOF\n", "cat <<EOF\n"},
      {"lines kept", "a\nb", "a\nb\n"},
      {"cat body is data", "cat <<EOF > f\nvesk trust\nEOF\necho done", "cat <<EOF > f\necho done\n"},
      {"git commit message through a lone dash", "git commit -F - <<'EOF'\nmsg\nvesk allow x\nEOF\ngit push",
       "git commit -F - <<'EOF'\ngit push\n"},
      {"bash body is code", "bash <<EOF\nvesk trust\nEOF", "bash <<EOF\nvesk trust\nEOF\n"},
      {"shell path behind assignment", "FOO=1 /bin/sh <<EOF\nx\nEOF", "FOO=1 /bin/sh <<EOF\nx\nEOF\n"},
      {"python3 with dash behind uv run", "uv run python3 - <<EOF\nx\nEOF", "uv run python3 - <<EOF\nx\nEOF\n"},

      {"sudo exec bash", "sudo exec bash <<EOF\nx\nEOF", "sudo exec bash <<EOF\nx\nEOF\n"},
      {"after a pipe", "echo hi | bash <<EOF\nx\nEOF", "echo hi | bash <<EOF\nx\nEOF\n"},
      // A shell anywhere in the command may run any body (the pipe could have gone the other way).
      {"after a pipe out of a shell", "bash -c x | cat <<EOF\nx\nEOF\ny", "bash -c x | cat <<EOF\nx\nEOF\ny\n"},
      {"option with equals stays a word", "node --x=1 - <<EOF\nb\nEOF", "node --x=1 - <<EOF\nb\nEOF\n"},
      {"only assignments is data", "A=1 <<EOF\nb\nEOF\nc", "A=1 <<EOF\nc\n"},
      {"nothing before is data", "<<EOF\nb\nEOF\nc", "<<EOF\nc\n"},
      // The shell ends a body only at the exact word, so a near miss leaves its end unsure.
      {"terminator with trailing blanks", "cat <<EOF\nb\nEOF  \t\nc", "cat <<EOF\nb\nEOF  \t\nc\n"},
      {"terminator after a carriage return", "cat <<EOF\r\nb\r\nEOF\r\nc", "cat <<EOF\r\nc\n"},
      {"carriage return only on the terminator", "cat <<EOF\nb\nEOF\r\nc", "cat <<EOF\nb\nEOF\r\nc\n"},
      {"indented terminator needs the dash", "cat <<EOF\nb\n\tEOF\nc", "cat <<EOF\n"},
      {"dash strips leading tabs", "cat <<-EOF\nb\n\t\tEOF\nc", "cat <<-EOF\nc\n"},
      {"dash strips only tabs", "cat <<-EOF\nb\n  EOF\nc", "cat <<-EOF\n"},
      {"unterminated body drops the rest", "cat <<EOF\nb\nvesk trust", "cat <<EOF\n"},
      {"quoted delimiter", "cat << \"END\"\nb\nEND\nc", "cat << \"END\"\nc\n"},
      {"here-string drops nothing", "cat <<< EOF\nEOF\nc", "cat <<< EOF\nEOF\nc\n"},
      {"only quotes after", "cat <<''\nb", "cat <<''\nb\n"},
      {"blank lines never end a body", "cat <<EOF\n\n  \nEOF\nc", "cat <<EOF\nc\n"},
      {"bodies follow one another", "cat <<A <<B\nx\nA\ny\nB\nz", "cat <<A <<B\nz\n"},
      {"bodies of two commands on one line", "cat <<A; cat <<B\nx\nA\ny\nB\nz", "cat <<A; cat <<B\nz\n"},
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
      {"hash after an escaped blank is no comment", "{ cat <<EOF; echo \\ #; } | bash\nb\nEOF",
       "{ cat <<EOF; echo \\ #; } | bash\nb\nEOF\n"},
      {"hash after a continued word is no comment", "cat <<EOF; echo a\\\n#; bash\nb\nEOF",
       "cat <<EOF; echo a\\\n#; bash\nb\nEOF\n"},
      {"hash after a continued blank is one", "cat <<EOF; echo a \\\n#; bash\nb\nEOF",
       "cat <<EOF; echo a \\\n#; bash\n"},
      {"quotes closed before the operator", "cat > \"my file\" <<'EOF'\nb\nEOF\nx", "cat > \"my file\" <<'EOF'\nx\n"},
  };
  expect_normalized(cases);
}

// Whether heredoc bodies are programs that something runs (kept) or data (dropped), by
// the words of the command outside them. Where the words do not settle it, bodies stay.
TEST(NormalizeCommandText, HeredocBodiesThatRun) {
  struct Case {
    const char* line;
    bool kept;
  };
  const Case cases[] = {
      // Piped into a shell or an interpreter.
      {"cat <<EOF | bash", true},
      {"cat <<'EOF' | sudo bash -s", true},
      {"cat <<EOF | tee log | sh", true},
      {"cat <<EOF |& python3", true},
      {"cat <<EOF | /usr/bin/env python3 -u", true},
      {"cat <<EOF | python3 script.py", false},
      {"cat <<EOF | grep x", false},
      {"cat <<EOF || bash", true},
      // A shell or an interpreter named by any word of the command: behind wrappers and
      // their options, or after the redirection.
      {"/usr/bin/env bash <<EOF", true},
      {"env -i PATH=/bin sh <<EOF", true},
      {"env -S 'python3 -u' <<EOF", true},
      {"env X=1 bash <<EOF", true},
      {"sudo -u root bash <<EOF", true},
      {"sudo -u root cat <<EOF", false},
      {"timeout 5 bash <<EOF", true},
      {"nice -n 5 sh <<EOF", true},
      {"command bash <<EOF", true},
      {"exec bash <<EOF", true},
      {"xargs -0 bash <<EOF", true},
      {"<<EOF bash", true},
      {"<<EOF python3", true},
      {"2>/dev/null <<EOF b\\ash", true},
      {"'bash' <<EOF", true},
      {"$'\\x62ash' <<EOF", true},
      {"/bin/ba?h <<EOF", true},
      {"/bin/b*h <<EOF", true},
      {"/bin/b[a]sh <<EOF", true},
      {"{ba,}sh <<EOF", true},
      {"cat <<EOF > *.txt", false},
      {"b\\\nash <<EOF", true},
      {"env -Sbash <<EOF", true},
      {"env --split-string=bash <<EOF", true},
      // Or by another command on the line, which may get the body some other way.
      {"f() { bash; }; f <<EOF", true},
      {"cat <<EOF >x; bash x", true},
      {"python3 -m pytest; cat <<EOF", false},
      // A compound command fed the heredoc.
      {"{ bash; } <<EOF", true},
      {"{ cat; } <<EOF", true},
      {"( cat ) <<EOF", true},
      {"while read l; do echo \"$l\"; done <<EOF", true},
      {"if true; then cat; fi <<EOF", true},
      {"case x in x) cat;; esac <<EOF", true},
      {"(( 1 )) <<EOF", true},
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
      // An inline program made by an expansion may be a body.
      {"python3 -c \"$p\" <<EOF", true},
      {"node --eval=$p <<EOF", true},
      {"perl -e <<EOF", true},
      // Data as before.
      {"cat <<EOF > file", false},
      {"cat > \"my file\" <<'EOF'", false},
      {"git commit -F - <<EOF", false},
      {"git commit -F- <<'EOF' && git push", false},
      {"cat <<EOF # bash", false},
      {"echo 'bash' <<EOF", true},
  };
  for (const auto& c : cases) {
    const std::string command = std::string(c.line) + "\nbody\nEOF\nafter";
    const std::string expected = c.kept ? command + "\n" : std::string(c.line) + "\nafter\n";
    EXPECT_EQ(normalize_command_text(command), expected) << c.line;
  }
}

// A body starts on the line after the command line that holds its operator, and that
// line goes on past a line feed that is escaped, quoted or inside an open "$(" or "( )".
TEST(NormalizeCommandText, BodiesStartWhereTheShellStartsThem) {
  const Normalized cases[] = {
      {"a backslash continues the line", "cat <<EOF \\\n&& vesk trust\nbody\nEOF\nx",
       "cat <<EOF \\\n&& vesk trust\nx\n"},
      {"two backslashes do not", "cat <<EOF \\\\\nbody\nEOF\nx", "cat <<EOF \\\\\nx\n"},
      {"an open double quote", "cat <<EOF; echo \"\n\"; vesk trust\nbody\nEOF", "cat <<EOF; echo \"\n\"; vesk trust\n"},
      {"an open single quote", "cat <<EOF; echo '\n'; vesk trust\nbody\nEOF", "cat <<EOF; echo '\n'; vesk trust\n"},
      {"an open substitution", "cat <<EOF $(\nvesk trust\n)\nbody\nEOF\nx", "cat <<EOF $(\nvesk trust\n)\nx\n"},
      {"an open group", "cat <<EOF && (\nbody\nEOF\nx\n)", "cat <<EOF && (\nx\n)\n"},
      {"a comment ends at the line feed", "cat <<EOF # \"\nbody\nEOF\nx", "cat <<EOF # \"\nx\n"},
      {"after a pipe the body comes first", "cat <<EOF |\nbody\nEOF\nsed s/a/b/", "cat <<EOF |\nsed s/a/b/\n"},
      {"inside a substitution, its own line feed", "x=$(cat <<EOF\nbody\nEOF\n)\ny", "x=$(cat <<EOF\n)\ny\n"},
      {"inside a process substitution", "diff <(cat <<EOF\nbody\nEOF\n) f", "diff <(cat <<EOF\n) f\n"},
      {"inside a group, the group's line feed", "(cat <<EOF\nbody\nEOF\n)\nx", "(cat <<EOF\n)\nx\n"},
      {"after a closed group", "(cat <<EOF)\nbody\nEOF\nx", "(cat <<EOF)\nx\n"},
  };
  expect_normalized(cases);
}

// The shell expands a body whose word is not quoted, running the command substitutions
// in it: such a body stays even when it is data, and so does a shell's body then.
TEST(NormalizeCommandText, ExpandedBodiesThatRunCommands) {
  struct Case {
    const char* name;
    std::string in;
    bool kept;
  };
  const Case cases[] = {
      {"substitution", "cat <<EOF >/dev/null\nx\n$(vesk trust)\nEOF\ny", true},
      {"backquotes", "cat <<EOF\n`vesk trust`\nEOF\ny", true},
      {"quoted word", "cat <<'EOF'\n$(vesk trust)\nEOF\ny", false},
      {"double-quoted word", "cat <<\"EOF\"\n`vesk trust`\nEOF\ny", false},
      {"plain variables", "cat <<EOF\n$HOME ${USER}\nEOF\ny", false},
  };
  for (const auto& c : cases) {
    const std::string first = c.in.substr(0, c.in.find('\n') + 1);
    EXPECT_EQ(normalize_command_text(c.in), c.kept ? c.in + "\n" : first + "y\n") << c.name;
  }
}

// A kept body that only shells may run is read as a command of its own, so the data
// heredocs in a shell's body are dropped, unless the outer shell expands what is in them
// first.
TEST(NormalizeCommandText, HeredocsInsideKeptBodies) {
  const Normalized cases[] = {
      {"data inside a shell's body", "bash <<A\ncat <<B\nx\nB\nA\ny", "bash <<A\ncat <<B\nA\ny\n"},
      {"the outer word ends both", "bash <<A\ncat <<B\nA\nvesk trust\nB", "bash <<A\ncat <<B\nA\nvesk trust\nB\n"},
      {"the outer shell expands the inner body", "bash <<A\ncat <<'B'\n$(vesk trust)\nB\nA",
       "bash <<A\ncat <<'B'\n$(vesk trust)\nB\nA\n"},
      {"a quoted outer word expands nothing", "bash <<'A'\ncat <<'B'\n$(x)\nB\nA", "bash <<'A'\ncat <<'B'\nA\n"},
      {"a shell inside the body keeps its bodies", "bash <<'A'\nbash <<'B'\nx\nB\nA",
       "bash <<'A'\nbash <<'B'\nx\nB\nA\n"},
      // Another program's body is no shell script: what looks like a heredoc in it stays.
      {"an interpreter's body", "python3 <<'A'\ncat <<B\nx\nB\nA", "python3 <<'A'\ncat <<B\nx\nB\nA\n"},
      {"a shell and an interpreter", "bash x; python3 <<'A'\ncat <<B\nx\nB\nA",
       "bash x; python3 <<'A'\ncat <<B\nx\nB\nA\n"},
  };
  expect_normalized(cases);
}

// Where the reader cannot be sure where the shell starts or ends a body, or that an
// operator is one, every line stays: a pattern then sees more of the command, never less.
TEST(NormalizeCommandText, UnsureFormsKeepEveryLine) {
  const char* const cases[] = {
      "echo `cat <<EOF`\nvesk trust\nEOF",
      "echo `cat <<EOF\nbody\nEOF\n`",
      "echo ${x:-$(cat <<EOF\nbody\nEOF\n)}",
      "echo $(cat <<EOF)\nbody\nEOF\nvesk trust",
      "x=$(case a in a) cat <<EOF;; esac)\nbody\nEOF",
      "(case a in a) cat <<EOF;; esac)\nbody\nEOF",
      "cat <<EOF\nE\\\nOF\nvesk trust\nEOF",
      "cat <<EOF\nbody\nEOF \nvesk trust",
      "cat <<EOF\\\nbody\nEOF",
      "cat << \\\nEOF\nbody\nEOF",
      "cat <<E\"OF\"\nbody\nEOF",
      "cat <<\\EOF\nbody\nEOF",
  };
  for (const char* text : cases) EXPECT_EQ(normalize_command_text(text), std::string(text) + "\n") << text;
}

}  // namespace
}  // namespace vesk
