// `vesk trust` and the trusted record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "harness.h"

namespace vesk::test {
namespace {

// The second line of every successful `trust` output, printed after the "may now run" or "already
// trusted" line.
const std::string kConsentLine = "consent is per directory. Another directory needs its own `vesk trust`.\n";

// Returns the permission bits, set-id and sticky bits included, so a regular file at 0100600 gives
// 0600. Because `stat` follows links, a link reports its target's mode. A path that cannot be
// stat'ed gives 0, which fails any mode expectation.
mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The record path every test checks; it lies under the world's HOME, so each World starts with its
// own record.
std::string record_path(const World& world) { return world.home + "/.config/vesk/trusted"; }

TEST(Trust, HelpAndArguments) {
  World world;
  const std::string help =
      "vesk trust\n\nAllow handlers in this directory. Consent is per directory:\n"
      "the record holds one path, and another directory needs its own\n"
      "grant. It is recorded in ~/.config/vesk/trusted.\n\n"
      "To revoke, remove that directory's line from that file.\n\n"
      "Run this from your shell. The built-in guard in `vesk hook`\n"
      "refuses it from an agent. That raises the cost and makes the\n"
      "grant visible. It is not a sandbox: an agent that can write\n"
      "your home directory can still edit the record.\n";
  // Each help spelling prints the help and exits 0 even with a trailing extra word, so asking for
  // help wins over the surplus argument.
  for (const char* word : {"-h", "help", "--help"}) {
    SCOPED_TRACE(word);
    RunResult r = world.run({"trust", word, "extra"});
    EXPECT_EQ(r.out, help);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.code, 0);
  }
  // Any other argument is refused with exit code 1, and the record must still not exist
  // afterwards.
  RunResult r = world.run({"trust", "--force"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: `vesk trust` takes no argument, and got `--force`. Run `vesk trust --help`.\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(world.exists(record_path(world)));
}

// The record is replaced whole, never truncated and rewritten in place: a reader that
// had it open still reads the old record whole, as a kill midway would leave it. A
// record kept behind a link (among a user's dotfiles) is written through the link.
TEST(Trust, RecordIsReplacedWhole) {
  World world;
  world.write(world.home + "/dotfiles/trusted", "/earlier/grant\n", 0600);
  world.symlink(world.home + "/dotfiles/trusted", record_path(world));
  // The descriptor is opened before the run, so it keeps the file that existed then. A rewrite in
  // place would show through it; a replacement would not.
  const int reader = ::open(record_path(world).c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  RunResult r = world.run({"trust"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  char buffer[256];
  // Reads from offset 0 of the held descriptor. A negative or zero count becomes an empty string,
  // so a failed read fails the comparison below instead of building a string from a bad length.
  const ssize_t n = ::pread(reader, buffer, sizeof buffer, 0);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "/earlier/grant\n");
  // Read through the link, the new record is the old grant plus the working directory appended.
  EXPECT_EQ(world.read(record_path(world)), "/earlier/grant\n" + world.work + "\n");
  struct stat st;
  // `lstat` inspects the link itself. It must still be a link, which shows the target was replaced
  // and the link was not overwritten by a regular file.
  ASSERT_EQ(::lstat(record_path(world).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(mode_of(world.home + "/dotfiles/trusted"), 0600u);
  // The dotfiles directory may hold only `trusted` after the run; any other entry is a leftover
  // temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(world.home + "/dotfiles")) {
    EXPECT_EQ(entry.path().filename(), "trusted") << "a scratch file was left behind";
  }
}

// Nothing is created under a HOME that names no directory.
TEST(Trust, HomeThatIsNoDirectory) {
  World world;
  // HOME names a path that does not exist, and the check after the run shows `trust` did not
  // create it.
  world.env["HOME"] = world.root + "/missing";
  RunResult r = world.run({"trust"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vesk: cannot record the consent: HOME does not name a directory, so there is no user-scoped "
                   "config\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(world.exists(world.root + "/missing"));
}

TEST(Trust, RecordsOnceOwnerOnly) {
  World world;
  RunResult first = world.run({"trust"});
  EXPECT_EQ(first.out, "this directory may now run handlers: " + world.work + "\n" + kConsentLine);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(world.read(record_path(world)), world.work + "\n");
  EXPECT_EQ(mode_of(record_path(world)), 0600u);
  // The record is narrowed to owner-only while its configuration directory is 0755.
  EXPECT_EQ(mode_of(world.home + "/.config/vesk"), 0755u);

  // A second run reports the existing grant and leaves the record byte-for-byte the same, with no
  // duplicate line.
  RunResult second = world.run({"trust"});
  EXPECT_EQ(second.out, "this directory was already trusted: " + world.work + "\n" + kConsentLine);
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(world.read(record_path(world)), world.work + "\n");
}

TEST(Trust, ExistingRecordIsExtendedAndNarrowed) {
  World world;
  // The existing record lacks a final newline and is 0644. `trust` ends the last line before
  // appending, giving "/elsewhere\n" plus the path, and narrows the mode to 0600.
  world.write(record_path(world), "# mine\n/elsewhere", 0644);
  RunResult r = world.run({"trust"});
  EXPECT_EQ(r.out, "this directory may now run handlers: " + world.work + "\n" + kConsentLine);
  EXPECT_EQ(world.read(record_path(world)), "# mine\n/elsewhere\n" + world.work + "\n");
  EXPECT_EQ(mode_of(record_path(world)), 0600u);
}

// Each case gets a fresh World, and "already trusted" is the sign that a line matched. Trailing or
// doubled slashes, CRLF and surrounding blanks still match. A parent, a subdirectory, a comment or
// a longer name with the same prefix does not.
TEST(Trust, WhichLinesMatch) {
  struct Case {
    const char* name;
    std::string record;  // "{w}" stands for the working directory
    bool trusted;
  };
  const Case cases[] = {
      {"exact", "{w}\n", true},
      {"trailing slash", "{w}/\n", true},
      {"doubled slash and crlf", "{w}//\r\n", true},
      {"surrounding blanks", "   {w}  \n", true},
      {"parent only", "{w}/..\n/\n", false},
      {"subdirectory only", "{w}/sub\n", false},
      {"commented", "  # {w}\n", false},
      {"longer name", "{w}x\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    std::string record = c.record;
    // Only the first "{w}" is replaced; each case holds exactly one.
    record.replace(record.find("{w}"), 3, world.work);
    world.write(record_path(world), record, 0600);
    RunResult r = world.run({"trust"});
    EXPECT_EQ(r.out.starts_with("this directory was already trusted: "), c.trusted) << r.out;
    EXPECT_EQ(r.code, 0);
  }
}

TEST(Trust, SymbolicLinkResolvesToItsTarget) {
  World world;
  std::string link = world.root + "/link";
  ASSERT_EQ(::symlink(world.work.c_str(), link.c_str()), 0);
  // Run with the link as its working directory. The output names the resolved target, not the
  // link.
  RunResult r = run_process({vesk_binary(), "trust"}, world.environment(), link, "");
  EXPECT_EQ(r.out, "this directory may now run handlers: " + world.work + "\n" + kConsentLine);
  // Run from the target itself, the directory is already trusted, so the resolved path is the one
  // recorded.
  RunResult again = world.run({"trust"});
  EXPECT_EQ(again.out, "this directory was already trusted: " + world.work + "\n" + kConsentLine);
}

TEST(Trust, Refusals) {
  {
    World world;
    // Mode 0646 lets others write the record; `trust` refuses and leaves its contents as they
    // were.
    world.write(record_path(world), "/elsewhere\n", 0646);
    RunResult r = world.run({"trust"});
    std::string path = record_path(world);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vesk: cannot record the consent: " + path +
                         " is writable by everyone (mode 0646), so nothing in it can be trusted. Read it, delete any path "
                         "you did not grant, then run `chmod 600 " + path + "` and try again.\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(world.read(path), "/elsewhere\n");
  }
  {
    World world;
    // An unset HOME and, at 178, an empty HOME produce the same refusal.
    world.env["HOME"] = std::nullopt;
    RunResult r = world.run({"trust"});
    EXPECT_EQ(r.err, "vesk: cannot record the consent: no HOME, so there is no user-scoped config\n");
    EXPECT_EQ(r.code, 1);
  }
  {
    World world;
    world.env["HOME"] = "";
    RunResult r = world.run({"trust"});
    EXPECT_EQ(r.err, "vesk: cannot record the consent: no HOME, so there is no user-scoped config\n");
    EXPECT_EQ(r.code, 1);
  }
}

// A line the trust test would never honour is not written: `trust` fails and says why,
// however often it runs, instead of reporting consent and appending the line again.
TEST(Trust, RecordThatCouldNotBeHonouredIsRefused) {
  struct Case {
    const char* name;
    mode_t dir_mode;
    std::optional<std::string> record;  // "{w}" stands for the working directory
    std::string cwd;                    // below the world's root; empty: the working directory
    std::string err;                    // "{d}" the configuration directory, "{r}" the record, "{w}" the cwd
  };
  // The template also uses "{m}", the directory's mode, which the Case comment does not list.
  const std::string writable_dir =
      "vesk: cannot record the consent: {r} lies in {d}, which is writable by everyone (mode {m}), so nothing in it "
      "can be trusted. Check the files there, delete any you did not write, then run `chmod go-w {d}` and try again.\n";
  const Case cases[] = {
      {"directory writable by others, no record yet", 0777, std::nullopt, "", writable_dir},
      {"directory writable by others, the path already recorded", 0757, "{w}\n", "", writable_dir},
      {"record that is not UTF-8", 0755, "{w}\n# caf\xe9\n", "",
       "vesk: cannot record the consent: cannot read {r}: the file is not valid UTF-8\n"},
      {"directory name ending in a blank", 0755, std::nullopt, "trailing ",
       "vesk: cannot record the consent: {w} ends with white space, which the record trims from every line. Rename "
       "the directory, then run `vesk trust` again.\n"},
      {"directory name ending in a no-break space", 0755, "/elsewhere\n", "nbsp\xc2\xa0",
       "vesk: cannot record the consent: {w} ends with white space, which the record trims from every line. Rename "
       "the directory, then run `vesk trust` again.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    const std::string dir = world.home + "/.config/vesk";
    // A named cwd lives under the world's root so its odd name can be created. Examples are a
    // trailing blank or a trailing UTF-8 no-break space.
    const std::string cwd = c.cwd.empty() ? world.work : world.root + "/" + c.cwd;
    std::filesystem::create_directories(cwd);
    std::optional<std::string> record;
    if (c.record) {
      std::string text = *c.record;
      if (auto at = text.find("{w}"); at != std::string::npos) text.replace(at, 3, cwd);
      world.write(record_path(world), text, 0600);
      record = text;
    }
    // The directory is created after the record is written and then set to the case's mode. The
    // mode is applied even when no record was written.
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), c.dir_mode);
    std::string err = c.err;
    char mode[8];
    // Formats the mode as four octal digits, for example 0777 gives "0777" and 0757 gives "0757".
    // Eight bytes hold those digits plus the terminator.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.dir_mode));
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{d}", dir}, {"{r}", record_path(world)},
                                      {"{w}", cwd}, {"{m}", mode}}) {
      // Each search starts again from the front and replaces three characters, the length of every
      // mark. A template with two "{d}" ends up with both replaced.
      for (auto at = err.find(mark); at != std::string::npos; at = err.find(mark)) err.replace(at, 3, value);
    }
    // Two runs show the refusal repeats, with nothing appended between them.
    for (int run = 0; run < 2; ++run) {
      RunResult r = run_process({vesk_binary(), "trust"}, world.environment(), cwd, "");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.code, 1);
    }
    // A record given in the case must be unchanged; without one, none may appear.
    if (record) {
      EXPECT_EQ(world.read(record_path(world)), *record);
    } else {
      EXPECT_FALSE(world.exists(record_path(world)));
    }
  }
}

TEST(Trust, UnreadableRecordIsNeverOverwritten) {
  World world;
  // A directory where the record should be cannot be read as a file.
  world.write(record_path(world) + "/keep", "x");
  ::chmod(record_path(world).c_str(), 0700);
  RunResult r = world.run({"trust"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("vesk: cannot record the consent: cannot read " + record_path(world)));
  // The refusal leaves the directory and its contents in place.
  EXPECT_TRUE(world.exists(record_path(world) + "/keep"));
}

// A refusal names the command that ends it. While another account can write the record or
// its directory, `vesk trust` refuses too, so every command that reports the refusal
// names the `chmod` instead; once that is run, the directory the record names is trusted.
TEST(Trust, RefusalsNameTheFixThatWorks) {
  struct Case {
    const char* name;
    mode_t dir_mode;
    // With no record there is no writable-file warning, and the fix is a plain `vesk trust`.
    std::optional<mode_t> record_mode;  // nothing: no record
    std::string writable;               // who can write what, "{d}" the configuration directory, "{r}" the record
    std::string fix;                    // the same placeholders
  };
  // A directory others can write refuses the layer and the handlers beside the record:
  // the user files' tests follow that.
  const Case cases[] = {
      {"a record others can write", 0755, 0666, "{r} is writable by everyone (mode 0666)", "chmod 600 {r}"},
      {"a record only others can write", 0755, 0602, "{r} is writable by everyone (mode 0602)", "chmod 600 {r}"},
      {"no record at all", 0755, std::nullopt, "", "vesk trust"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    const std::string dir = world.home + "/.config/vesk";
    auto expand = [&](std::string text) {
      for (std::size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, dir);
      for (std::size_t at; (at = text.find("{r}")) != std::string::npos;) text.replace(at, 3, record_path(world));
      return text;
    };
    world.write(dir + "/vesk.yml", "agents:\n  - {name: reviewer, runner: [/bin/echo, 'vesk-verdict: pass']}\n");
    world.write(dir + "/handlers.yml",
                "handlers:\n  - {name: ctx, events: [session_start], command: [/bin/echo, hi], every: {prompts: 1}}\n",
                0600);
    // The record already lists the working directory, so in those cases narrowing its mode alone
    // restores trust. 0602 is a record only others, not the group, can write.
    if (c.record_mode) world.write(record_path(world), world.work + "\n", *c.record_mode);
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
    const std::string fix = expand(c.fix);
    // The warning prefixes every command's stderr only when a record exists with a mode others can
    // write.
    const std::string warning =
        c.writable.empty() ? ""
                           : expand("vesk: " + c.writable + ". Refusing to trust any directory.\n");

    RunResult doctor = world.run({"doctor"});
    EXPECT_NE(doctor.out.find("\nhandlers: 1 declared; this directory is NOT trusted (run `" + fix +
                              "`)\n  ok  ctx -> session_start\n"),
              std::string::npos)
        << doctor.out;
    EXPECT_EQ(doctor.err, warning);
    RunResult check = world.run({"check", "--handlers"});
    EXPECT_EQ(check.out, "ok   ctx -> session_start\nnote: this directory is not trusted, so no handler runs here. "
                         "Run `" + fix + "`.\n");
    EXPECT_EQ(check.err, warning);
    // The hook and `run` may be far from the user's shell: their grant names the directory.
    std::string fix_anywhere = fix;
    // Ten is the length of "vesk trust". The hook and `run` replace it with a `cd` into the
    // working directory; a `chmod` fix is left as is.
    if (fix_anywhere.ends_with("vesk trust")) {
      fix_anywhere.replace(fix_anywhere.size() - 10, 10, "(cd " + world.work + " && vesk trust)");
    }
    RunResult hook = world.hook(R"({"vesk_event":"session_start","session_id":"s1"})");
    EXPECT_EQ(hook.out, "");
    EXPECT_EQ(hook.err, warning + "vesk: " + world.work + " is not trusted, so no handler ran. Run `" + fix_anywhere +
                            "` from a terminal to allow it.\n");
    RunResult run = world.run({"run", "reviewer"});
    EXPECT_EQ(run.err, warning + "vesk: " + world.work + " is not trusted, so `reviewer` did not run. Run `" +
                           fix_anywhere + "` from a terminal to allow it.\n");
    // `run` exits 2 when the agent is refused for lack of trust.
    EXPECT_EQ(run.code, 2);

    // The named fix is what it takes.
    const std::string trust_step = "vesk trust";
    // When the fix is "vesk trust" alone, `rfind` finds no " && ", so `substr` returns the whole
    // text, which equals `trust_step` and is not passed to the shell. A `chmod` fix is run as
    // written.
    const std::string narrowing = fix.ends_with(trust_step) ? fix.substr(0, fix.rfind(" && ")) : fix;
    if (narrowing != trust_step) {
      RunResult narrowed = world.exec({"/bin/sh", "-c", narrowing});
      ASSERT_EQ(narrowed.code, 0) << narrowed.err;
    }
    // `trust` runs only when the printed fix ends with it; for the `chmod` cases the record
    // already holds the grant.
    if (fix.ends_with(trust_step)) {
      RunResult trusted = world.run({"trust"});
      ASSERT_EQ(trusted.code, 0) << trusted.err;
    }
    // After the named fix, `doctor` reports trust and the agent runs with exit code 0.
    EXPECT_TRUE(world.run({"doctor"}).out.ends_with("\nhandlers: 1 declared; this directory is trusted\n"
                                                    "  ok  ctx -> session_start\n"));
    EXPECT_EQ(world.run({"run", "reviewer"}).code, 0);
  }
}

}  // namespace
}  // namespace vesk::test
