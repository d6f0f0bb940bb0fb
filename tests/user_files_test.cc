// The files that decide what runs as the caller (the user layer, handlers.yml and the
// trusted record) as an ordinary account meets them on a machine with other accounts,
// and as root meets them under another account's HOME (what `sudo -E` keeps): whoever
// besides the caller and root can write one decides nothing, and one that cannot be read
// is reported, never passed over.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <optional>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace vesk::test {
namespace {

namespace fs = std::filesystem;

const std::string kStart = R"({"vesk_event":"session_start","session_id":"s1"})";
const std::string kHandlers =
    "handlers:\n  - {name: ctx, events: [session_start], command: [/bin/echo, handler-ran], every: {prompts: 1}}\n";
const std::string kRanAnswer = "{\"event\":\"session_start\",\"context\":\"[vesk:handler:ctx]\\nhandler-ran\"}\n";

std::string replace_all(std::string text, const std::string& mark, const std::string& value) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

void set_owner(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}
void set_mode(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// Runs a named fix as the user would at a shell: its `sudo` steps as root, the rest as
// the world's account. Steps are split at the "&&" outside parentheses.
void run_fix(World& world, const std::string& fix) {
  std::vector<std::string> steps(1);
  int depth = 0;
  for (std::size_t i = 0; i < fix.size(); ++i) {
    depth += fix[i] == '(' ? 1 : fix[i] == ')' ? -1 : 0;
    if (depth == 0 && fix.compare(i, 4, " && ") == 0) {
      steps.emplace_back();
      i += 3;
      continue;
    }
    steps.back() += fix[i];
  }
  const Identity saved = world.identity;
  const auto saved_path = world.env["PATH"];
  world.env["PATH"] = fs::path(vesk_binary()).parent_path().string() + ":/usr/bin:/bin";
  for (std::string step : steps) {
    if (step.starts_with("sudo ")) {
      step = step.substr(5);
      world.identity = {};
    }
    RunResult r = world.exec({"/bin/sh", "-c", step});
    world.identity = saved;
    EXPECT_EQ(r.code, 0) << step << ": " << r.err;
  }
  world.env["PATH"] = saved_path;
}

// The text between the first "Run `" after `after` and its closing backtick.
std::string named_fix(const std::string& text, const std::string& after) {
  std::size_t at = text.find(after);
  if (at == std::string::npos) return {};
  at = text.find("Run `", at);
  if (at == std::string::npos) return {};
  at += 5;
  return text.substr(at, text.find('`', at) - at);
}

// A world whose handler is declared and whose working directory is trusted.
struct ConsentWorld : World {
  ConsentWorld() {
    write(dir() + "/handlers.yml", kHandlers, 0644);
    write(dir() + "/trusted", work + "\n", 0600);
  }
  std::string dir() const { return home + "/.config/vesk"; }
  std::string record() const { return dir() + "/trusted"; }
  std::string handlers_file() const { return dir() + "/handlers.yml"; }
  std::string expand(const std::string& text) const {
    return replace_all(replace_all(replace_all(text, "{t}", record()), "{h}", handlers_file()), "{w}", work);
  }
};

// Who owns `trusted` and `handlers.yml` decides whether the handler runs: the caller and
// root may, another account may not, and the refusal names the owner and the fix, which
// works. Root under an ordinary account's HOME is refused that account's files too.
TEST(UserFiles, OwnerOfTheConsentFilesDecides) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to hand files to other accounts";
  const Account me = ordinary_account();
  const std::string caller = std::to_string(me.uid);
  enum class Owner { Caller, Root, Other };
  struct Case {
    const char* name;
    bool as_root;  // root, under the ordinary account's HOME
    Owner trusted_owner;
    Owner handlers_owner;
    std::string err;  // empty: the handler runs
  };
  const std::string owned_record = "vesk: {t} is owned by 61002, another account that can write it. Refusing to "
                                   "trust any directory.\nvesk: {w} is not trusted, so no handler ran. Run `sudo "
                                   "chown " + caller + " {t}` from a terminal to allow it.\n";
  const Case cases[] = {
      {"both the caller's", false, Owner::Caller, Owner::Caller, ""},
      {"both root's", false, Owner::Root, Owner::Root, ""},
      {"the record another account's", false, Owner::Other, Owner::Caller, owned_record},
      {"the handlers another account's", false, Owner::Caller, Owner::Other,
       "vesk: {h} is owned by 61002, another account that can write it. Refusing to run its handlers. Run `sudo "
       "chown " + caller + " {h}`. Running no handlers.\n"},
      // Root is told to run as the account, never to take the account's files.
      {"root under the account's HOME", true, Owner::Caller, Owner::Caller,
       "vesk: {h} is owned by " + caller + ", another account that can write it. Refusing to run its handlers. "
       "{home} belongs to uid " + caller + ", and vesk running as root creates and changes nothing there. Run vesk "
       "as that account (`sudo -u '#" + caller + "' vesk …`) or with `sudo -H`, which gives root its own HOME. "
       "Running no handlers.\n"},
      {"root with root's files under the account's HOME", true, Owner::Root, Owner::Root,
       "vesk: {h} lies in {home}/.config/vesk, which is owned by " + caller + ", another account that can write "
       "it. Refusing to run its handlers. {home} belongs to uid " + caller + ", and vesk running as root creates and "
       "changes nothing there. Run vesk as that account (`sudo -u '#" + caller + "' vesk …`) or with `sudo -H`, "
       "which gives root its own HOME. Running no handlers.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsentWorld world;
    world.become(me);
    auto own = [&](const std::string& path, Owner owner) {
      const uid_t uid = owner == Owner::Caller ? me.uid : owner == Owner::Root ? 0 : kOtherUid;
      set_owner(path, uid, owner == Owner::Caller ? me.gid : 0);
      set_mode(path, 0644);
    };
    own(world.record(), c.trusted_owner);
    own(world.handlers_file(), c.handlers_owner);
    if (c.as_root) world.identity = {};
    const std::string err = replace_all(world.expand(c.err), "{home}", world.home);

    RunResult hook = world.hook(kStart);
    EXPECT_EQ(hook.err, err);
    EXPECT_EQ(hook.out, err.empty() ? kRanAnswer : "");
    EXPECT_EQ(hook.code, 0);
    // `check --handlers` and `doctor` fail on it, and name the fix.
    RunResult check = world.run({"check", "--handlers"});
    EXPECT_EQ(check.code, err.empty() ? 0 : 1) << check.out << check.err;
    RunResult doctor = world.run({"doctor"});
    EXPECT_EQ(doctor.code, err.empty() ? 0 : 1) << doctor.out;
    EXPECT_EQ(doctor.out.find("\nfiles:   ") == std::string::npos, err.empty()) << doctor.out;
    if (err.empty()) continue;

    // The named fixes are what it takes: each refusal names one, until the handler runs.
    // Root's is to run as the account.
    if (c.as_root) world.identity.account = me;
    RunResult mended = c.as_root ? world.hook(kStart) : hook;
    for (int round = 0; round < 3 && !mended.err.empty(); ++round) {
      run_fix(world, named_fix(mended.err, ""));
      mended = world.hook(kStart);
    }
    EXPECT_EQ(mended.err, "");
    EXPECT_EQ(mended.out, kRanAnswer);
  }
}

// A consent file that cannot be read is reported with its path and the error by the hook,
// `check`, `check --handlers` and `doctor`, and the advice they give works.
TEST(UserFiles, UnreadableConsentFilesAreReported) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to make a file the ordinary account cannot read";
  const Account me = ordinary_account();
  const std::string caller = std::to_string(me.uid);
  struct Case {
    const char* name;
    bool record;  // which file: the record, else handlers.yml
    bool root_owned;  // root's at 0600 (one elevated run left it so), else the caller's at 0000
    std::string hook_err;
  };
  const Case cases[] = {
      {"record at 0000", true, false,
       "vesk: cannot read {t}: Permission denied. Refusing to trust any directory.\nvesk: {w} is not trusted, so "
       "no handler ran. Run `chmod 600 {t} && (cd {w} && vesk trust)` from a terminal to allow it.\n"},
      {"record root's", true, true,
       "vesk: cannot read {t}: Permission denied. Refusing to trust any directory.\nvesk: {w} is not trusted, so "
       "no handler ran. Run `sudo chown " + caller + " {t} && (cd {w} && vesk trust)` from a terminal to allow "
       "it.\n"},
      {"handlers at 0000", false, false,
       "vesk: cannot read {h}: Permission denied. Refusing to run its handlers. Run `chmod u+r {h}`. Running no "
       "handlers.\n"},
      {"handlers root's", false, true,
       "vesk: cannot read {h}: Permission denied. Refusing to run its handlers. Run `sudo chown " + caller +
           " {h}`. Running no handlers.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsentWorld world;
    world.become(me);
    const std::string path = c.record ? world.record() : world.handlers_file();
    if (c.root_owned) {
      set_owner(path, 0, 0);
      set_mode(path, 0600);
    } else {
      set_mode(path, 0000);
    }
    const std::string err = world.expand(c.hook_err);
    RunResult hook = world.hook(kStart);
    EXPECT_EQ(hook.err, err);
    EXPECT_EQ(hook.out, "");

    const std::string reason = "cannot read " + path + ": Permission denied";
    RunResult handlers_check = world.run({"check", "--handlers"});
    EXPECT_EQ(handlers_check.code, 1);
    EXPECT_EQ(handlers_check.out.find("no handlers declared"), std::string::npos) << handlers_check.out;
    EXPECT_NE(handlers_check.err.find(reason), std::string::npos) << handlers_check.err;
    RunResult check = world.run({"check"});
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.err.find("vesk: " + reason), std::string::npos) << check.err;
    RunResult doctor = world.run({"doctor"});
    EXPECT_EQ(doctor.code, 1);
    EXPECT_NE(doctor.out.find("\nfiles:   " + reason), std::string::npos) << doctor.out;

    // What the hook advises works, run where the user stands.
    std::string fix = named_fix(err, c.record ? "is not trusted" : "Refusing");
    run_fix(world, fix);
    RunResult mended = world.hook(kStart);
    EXPECT_EQ(mended.err, "");
    EXPECT_EQ(mended.out, kRanAnswer);
  }
}

// Writes a POSIX ACL attribute as the kernel stores it (what `setfacl` would do): the
// owner may read and write, `named` (a user's tag 0x02 or a group's 0x08) may read and
// write, the owning group and others may read, and the mask is `mask`. Empty when
// written, else why this file system takes none.
std::string set_acl(const std::string& path, bool default_acl, std::uint16_t named_tag, std::uint32_t named_id,
                    std::uint16_t mask) {
  std::string bytes;
  auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(2, 4);
  const std::uint32_t none = 0xffffffff;
  // The kernel takes the entries in the order of their tags.
  std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries{
      {0x01, 7, none}, {named_tag, 6, named_id}, {0x04, 5, none}, {0x10, mask, none}, {0x20, 5, none}};
  std::sort(entries.begin(), entries.end());
  for (auto [tag, perm, id] : entries) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  const char* name = default_acl ? "system.posix_acl_default" : "system.posix_acl_access";
  if (::setxattr(path.c_str(), name, bytes.data(), bytes.size(), 0) != 0) {
    if (errno == ENOTSUP) return std::strerror(errno);
    ADD_FAILURE() << path << ": " << std::strerror(errno);
  }
  return {};
}

// An access ACL entry that lets another account write a user file counts like the mode:
// the file decides nothing, and `chmod g-w` (or the record's `chmod 600`), run as
// printed, narrows the mask and ends it. Entries the mask caps, or that name the caller,
// change nothing.
TEST(UserFiles, AnAclThatLetsAnotherAccountWrite) {
  const Account me = ordinary_account();
  const std::uint16_t kUser = 0x02, kGroup = 0x08;
  const std::uint32_t unlisted_group = kOtherUid + 1;
  struct Case {
    const char* name;
    std::string file;  // below the configuration directory
    std::uint16_t tag;
    std::uint32_t id;
    std::uint16_t mask;
    std::string fault;  // doctor's line; "{p}" the file; empty: sound
  };
  const Case cases[] = {
      {"handlers, another account", "handlers.yml", kUser, kOtherUid, 6,
       "{p} is writable through its ACL by the account 61002, so none of its handlers runs. Run `chmod g-w "
       "{p}`."},
      {"the layer, a group vesk cannot list", "vesk.yml", kGroup, unlisted_group, 6,
       "{p} is writable through its ACL by the group 61003, a group whose members vesk cannot list, so its `git` "
       "entries, `agents` and `github` workflows do not run. Run `chmod g-w {p}`."},
      {"the record, another account", "trusted", kUser, kOtherUid, 7,
       "{p} is writable through its ACL by the account 61002, so no directory is trusted. Run `chmod 600 {p}`."},
      {"a mask that only reads", "handlers.yml", kUser, kOtherUid, 4, ""},
      {"the caller named", "handlers.yml", kUser, me.uid, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsentWorld world;
    world.write(world.dir() + "/vesk.yml", "reminders: []\n", 0644);
    if (can_switch_accounts()) world.become(me);
    const std::string path = world.dir() + "/" + c.file;
    if (std::string why = set_acl(path, false, c.tag, c.id, c.mask); !why.empty()) {
      GTEST_SKIP() << "this file system takes no POSIX ACL: " << why;
    }
    RunResult doctor = world.run({"doctor"});
    const std::string fault = replace_all(c.fault, "{p}", path);
    if (fault.empty()) {
      EXPECT_EQ(doctor.code, 0) << doctor.out;
      EXPECT_EQ(doctor.out.find("files:"), std::string::npos) << doctor.out;
      EXPECT_EQ(world.hook(kStart).out, kRanAnswer);
      continue;
    }
    EXPECT_EQ(doctor.code, 1);
    EXPECT_NE(doctor.out.find("\nfiles:   " + fault + "\n"), std::string::npos) << doctor.out;
    EXPECT_EQ(world.hook(kStart).out, c.file == "vesk.yml" ? kRanAnswer : "");
    run_fix(world, named_fix(fault, ""));
    EXPECT_EQ(world.run({"doctor"}).code, 0);
    RunResult mended = world.hook(kStart);
    EXPECT_EQ(mended.err, "");
    EXPECT_EQ(mended.out, kRanAnswer);
  }
}

// Root may own the files (an image of root:0 files), but only root can narrow what it
// owns: the printed fix says sudo, keeps the record readable, and ends the refusal.
TEST(UserFiles, FilesRootOwnsAreNarrowedWithSudo) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to hand files to root";
  const std::pair<const char*, std::string> cases[] = {
      {"handlers.yml", "vesk: {h} is writable by everyone (mode 0666). Refusing to run its handlers. Run `sudo "
                       "chmod go-w {h}`. Running no handlers.\n"},
      {"trusted", "vesk: {t} is writable by everyone (mode 0666). Refusing to trust any directory.\nvesk: {w} is not "
                  "trusted, so no handler ran. Run `sudo chmod go-w {t}` from a terminal to allow it.\n"},
  };
  for (const auto& [file, err] : cases) {
    SCOPED_TRACE(file);
    ConsentWorld world;
    world.become(ordinary_account());
    const std::string path = world.dir() + "/" + file;
    set_owner(path, 0, 0);
    set_mode(path, 0666);
    RunResult hook = world.hook(kStart);
    EXPECT_EQ(hook.err, world.expand(err));
    run_fix(world, named_fix(hook.err, ""));
    RunResult mended = world.hook(kStart);
    EXPECT_EQ(mended.err, "");
    EXPECT_EQ(mended.out, kRanAnswer);
  }
}

// A default ACL on the configuration directory grants nothing on the directory itself:
// `doctor` says so without failing. A file written there later inherits it and is judged
// by its own access ACL.
TEST(UserFiles, ADefaultAclIsReportedAndWhatInheritsItJudged) {
  ConsentWorld world;
  fs::remove(world.handlers_file());
  world.write(world.dir() + "/vesk.yml", "guards: []\n", 0644);
  if (can_switch_accounts()) world.become(ordinary_account());
  if (std::string why = set_acl(world.dir(), true, 0x02, kOtherUid, 7); !why.empty()) {
    GTEST_SKIP() << "this file system takes no POSIX ACL: " << why;
  }
  RunResult doctor = world.run({"doctor"});
  EXPECT_EQ(doctor.code, 0) << doctor.out;
  const std::string note = world.dir() + " has a default ACL that lets the account 61002 write the files made in it: "
                           "vesk refuses such a file once it is there\n";
  EXPECT_NE(doctor.out.find("\nfiles:   " + note), std::string::npos) << doctor.out;
  // The layer, the handlers file and the record share the directory: the note is said once.
  EXPECT_EQ(doctor.out.find(note), doctor.out.rfind(note)) << doctor.out;
  EXPECT_EQ(world.hook(kStart).err, "");

  RunResult wrote = world.exec({"/bin/sh", "-c", "cat > \"$0\"", world.handlers_file()}, kHandlers);
  ASSERT_EQ(wrote.code, 0) << wrote.err;
  RunResult hook = world.hook(kStart);
  EXPECT_EQ(hook.err, world.expand("vesk: {h} is writable through its ACL by the account 61002. Refusing to "
                                   "run its handlers. Run `chmod g-w {h}`. Running no handlers.\n"));
  EXPECT_EQ(hook.out, "");
  run_fix(world, named_fix(hook.err, ""));
  EXPECT_EQ(world.hook(kStart).out, kRanAnswer);
}

// A user layer with a guard, a git gate and an agent; whatever runs leaves a file in `root`.
struct LayerWorld : World {
  LayerWorld() {
    write(layer(),
          "guards:\n  - {name: no-rm, tool: Bash, matches: 'rm -rf', message: Not that.}\n"
          "git:\n  - {name: gate, on: [pre-commit], command: [/bin/sh, -c, 'touch " + root + "/gate-ran']}\n"
          "agents:\n  - {name: reviewer, runner: [/bin/sh, -c, 'touch " + root +
              "/agent-ran; echo vesk-verdict: pass']}\n",
          0644);
    write(home + "/.config/vesk/trusted", work + "\n", 0600);
  }
  std::string layer() const { return home + "/.config/vesk/vesk.yml"; }
  RunResult refused_call() const {
    return hook(R"({"vesk_event":"pre_tool_call","session_id":"s1","tool_name":"Bash",)"
                R"("tool_input":{"command":"rm -rf build"},"tool_use_id":"t1"})");
  }
  bool ran(const std::string& what) const { return exists(root + "/" + what + "-ran"); }
};

// The advice root is given under another account's HOME, for every write there.
std::string foreign_home_advice(const World& world, uid_t owner) {
  const std::string uid = std::to_string(owner);
  return world.home + " belongs to uid " + uid + ", and vesk running as root creates and changes nothing there. "
         "Run vesk as that account (`sudo -u '#" + uid + "' vesk …`) or with `sudo -H`, which gives root its own HOME.";
}

// Every path below `dir` whose owner is not `uid`.
std::vector<std::string> owned_by_others(const std::string& dir, uid_t uid) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid != uid) found.push_back(it->path().string());
  }
  return found;
}

// Root under an ordinary account's HOME (`sudo -E`, or a job whose HOME is the runner's)
// makes nothing there and changes nothing there: the hook keeps the guards and passes
// through without state, saying at session start how to run it; `trust`, and `init` in
// that HOME, refuse with the same advice; no message offers to take the account's files.
// Writes into a project are the project's. Afterwards the account itself works as ever.
TEST(UserFiles, RootDoesNotActInAnotherAccountsHome) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to run under another account's HOME";
  const Account me = ordinary_account();
  LayerWorld world;
  world.write(world.home + "/.config/vesk/handlers.yml", kHandlers, 0644);
  world.env["VESK_STATE_DIR"] = std::nullopt;
  world.become(me);
  world.identity = {};
  const std::string advice = foreign_home_advice(world, me.uid);

  // The account's layer keeps its guards, but runs none of its commands as root.
  const std::string layer_line = "vesk: " + world.layer() + " is owned by " + std::to_string(me.uid) +
                                 ", another account that can write it, so its `git` entries, `agents` and `github` "
                                 "workflows do not run; its guards, holds, sections and reminders stay in force. " +
                                 advice + "\n";
  RunResult start = world.hook(kStart);
  EXPECT_EQ(start.err, layer_line + "vesk: " + advice + " Counting nothing; the guards still apply. Passing through.\n");
  EXPECT_EQ(start.out, "");
  EXPECT_EQ(start.code, 0);
  RunResult prompt = world.hook(R"({"vesk_event":"prompt","session_id":"s1"})");
  EXPECT_EQ(prompt.err, layer_line);
  EXPECT_EQ(prompt.code, 0);
  RunResult check = world.run({"check", "--handlers"});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.err.find("handlers.yml is owned by " + std::to_string(me.uid) + ", another account that can "
                           "write it. Refusing to run its handlers. " + advice + "\n"),
            std::string::npos)
      << check.err;
  fs::remove(world.home + "/.config/vesk/handlers.yml");
  RunResult refused = world.refused_call();
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(refused.err.find("vesk: refused by the guard `no-rm`.") != std::string::npos) << refused.err;

  fs::remove_all(world.home + "/.config");
  RunResult trust = world.run({"trust"});
  EXPECT_EQ(trust.err, "vesk: cannot record the consent: " + advice + "\n");
  EXPECT_EQ(trust.code, 1);
  RunResult init_home = run_process({vesk_binary(), "init"}, world.environment(), world.home, "");
  EXPECT_EQ(init_home.err, "vesk: " + advice + "\n");
  EXPECT_EQ(init_home.code, 1);
  for (const RunResult* r : {&start, &prompt, &check, &refused, &trust, &init_home}) {
    EXPECT_EQ(r->err.find("chown"), std::string::npos) << r->err;
  }
  EXPECT_EQ(owned_by_others(world.home, me.uid), std::vector<std::string>{});
  EXPECT_FALSE(world.exists(world.home + "/.config"));
  EXPECT_FALSE(world.exists(world.home + "/.local"));
  EXPECT_FALSE(world.exists(world.home + "/.claude"));
  // The project is the project's: init writes there.
  EXPECT_EQ(world.run({"init"}).code, 0);

  // The account's own runs are untouched by root's.
  world.identity.account = me;
  RunResult own_trust = world.run({"trust"});
  EXPECT_EQ(own_trust.code, 0) << own_trust.err;
  EXPECT_EQ(world.hook(kStart).err, "");
  EXPECT_TRUE(world.exists(world.home + "/.local/state/vesk"));
  EXPECT_EQ(owned_by_others(world.home, me.uid), std::vector<std::string>{});
}

// What an elevated run of an older release left in the account's HOME: every refusal
// names one `sudo chown` of every path found (`-R` only on vesk's own directory), and
// once it is run as printed the same check passes.
TEST(UserFiles, WhatAnElevatedRunLeftIsGivenBackInOneStep) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to leave files owned by root";
  const Account me = ordinary_account();
  const std::string you = std::to_string(me.uid);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, mode_t>> roots;  // below HOME, made root's with that mode
    bool with_files;                                    // handlers.yml and trusted there before
    std::string fix;                                    // "{home}" HOME
  };
  const Case cases[] = {
      {"the directory and its files, closed", {{".config/vesk", 0700}, {".config/vesk/handlers.yml", 0600},
                                               {".config/vesk/trusted", 0600}}, true,
       "sudo chown -R " + you + " {home}/.config/vesk"},
      {"the directory alone, open", {{".config/vesk", 0755}}, false, "sudo chown -R " + you + " {home}/.config/vesk"},
      {"the parent, on a fresh HOME", {{".config", 0755}}, false, "sudo chown " + you + " {home}/.config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsentWorld world;
    if (!c.with_files) fs::remove_all(world.dir());
    world.become(me);
    for (const auto& [path, mode] : c.roots) {
      fs::create_directories(world.home + "/" + fs::path(path).parent_path().string());
      if (!world.exists(world.home + "/" + path)) fs::create_directory(world.home + "/" + path);
      set_owner(world.home + "/" + path, 0, 0);
      set_mode(world.home + "/" + path, mode);
    }
    const std::string fix = replace_all(c.fix, "{home}", world.home);
    RunResult doctor = world.run({"doctor"});
    EXPECT_EQ(doctor.code, 1) << doctor.out;
    EXPECT_NE(doctor.out.find("Run `" + fix + "`"), std::string::npos) << doctor.out;
    if (c.with_files) {
      EXPECT_EQ(world.run({"check", "--handlers"}).code, 1);
      RunResult hook = world.hook(kStart);
      EXPECT_EQ(named_fix(hook.err, ""), fix) << hook.err;
    } else {
      // Handlers that root's run left beside no record: they cannot run until the record can be written.
      if (world.exists(world.dir())) {
        world.write(world.handlers_file(), kHandlers, 0644);
        RunResult check = world.run({"check", "--handlers"});
        EXPECT_EQ(check.code, 1);
        EXPECT_NE(check.out.find("Run `" + fix + " && vesk trust`"), std::string::npos) << check.out;
      }
      RunResult trust = world.run({"trust"});
      EXPECT_EQ(trust.code, 1);
      EXPECT_TRUE(trust.err.ends_with(" belongs to root (uid 0), so the consent cannot be recorded in " + world.dir() +
                                      ". Run `" + fix + "` and try again.\n"))
          << trust.err;
    }
    run_fix(world, fix);
    EXPECT_EQ(owned_by_others(world.home, me.uid), std::vector<std::string>{});
    if (!c.with_files) {
      EXPECT_EQ(world.run({"trust"}).code, 0);
      if (!world.exists(world.handlers_file())) world.write(world.handlers_file(), kHandlers, 0644);
      set_owner(world.handlers_file(), me.uid, me.gid);
    }
    EXPECT_EQ(world.run({"doctor"}).code, 0);
    EXPECT_EQ(world.hook(kStart).out, kRanAnswer);
  }
}

// A user layer that another account can write keeps its guards, and runs no gate and no
// agent; the hook warns and `check` and `doctor` fail, naming the fix.
TEST(UserFiles, UserLayerOthersCanWriteRunsNoCommand) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to hand files to other accounts";
  const Account me = ordinary_account();
  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;
    std::string what;  // "{l}" the layer
    std::string fix;
  };
  const Case cases[] = {
      {"the caller's, 0644", 0644, false, "", ""},
      {"writable by everyone", 0666, false, "{l} is writable by everyone (mode 0666)", "chmod go-w {l}"},
      {"another account's", 0644, true, "{l} is owned by 61002, another account that can write it",
       "sudo chown " + std::to_string(me.uid) + " {l}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerWorld world;
    world.become(me);
    set_mode(world.layer(), c.mode);
    if (c.other_owner) set_owner(world.layer(), kOtherUid, kOtherUid);
    const bool sound = c.what.empty();
    const std::string warning =
        sound ? ""
              : replace_all("vesk: " + c.what + ", so its `git` entries, `agents` and `github` workflows do not run; "
                                "its guards, holds, sections and reminders stay in force. Run `" + c.fix + "`.\n",
                            "{l}", world.layer());

    RunResult refused = world.refused_call();
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.starts_with(warning + "vesk: refused by the guard `no-rm`.")) << refused.err;

    RunResult gate = world.run({"githook", "pre-commit"});
    EXPECT_EQ(world.ran("gate"), sound) << gate.err;
    RunResult agent = world.run({"run", "reviewer"});
    EXPECT_EQ(world.ran("agent"), sound) << agent.err;
    EXPECT_EQ(agent.code, sound ? 0 : 2);
    EXPECT_TRUE(agent.err.starts_with(warning)) << agent.err;

    RunResult check = world.run({"check"});
    EXPECT_EQ(check.code, sound ? 0 : 1) << check.err;
    EXPECT_TRUE(check.err.starts_with(warning)) << check.err;
    EXPECT_EQ(world.run({"check", "--handlers"}).code, sound ? 0 : 1);
    RunResult doctor = world.run({"doctor"});
    EXPECT_EQ(doctor.code, sound ? 0 : 1) << doctor.out;
  }
}

// A dotfile manager links the configuration directory, or single files, into a repository
// the user owns: trusted as before, everything runs and nothing is reported.
TEST(UserFiles, LinksIntoTheUsersOwnDotfilesAreTrusted) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to act as an ordinary account";
  for (bool whole_directory : {true, false}) {
    SCOPED_TRACE(whole_directory ? "the directory linked" : "each file linked");
    LayerWorld world;
    const std::string dir = world.home + "/.config/vesk";
    const std::string dotfiles = world.home + "/dotfiles/vesk";
    fs::create_directories(dotfiles);
    for (const char* name : {"vesk.yml", "trusted"}) fs::rename(dir + "/" + name, dotfiles + "/" + name);
    world.write(dotfiles + "/handlers.yml", kHandlers, 0644);
    if (whole_directory) {
      fs::remove_all(dir);
      world.symlink(dotfiles, dir);
    } else {
      for (const char* name : {"vesk.yml", "trusted", "handlers.yml"}) {
        world.symlink(dotfiles + "/" + name, dir + "/" + name);
      }
    }
    world.become(ordinary_account());

    RunResult hook = world.hook(kStart);
    EXPECT_EQ(hook.err, "");
    EXPECT_EQ(hook.out, kRanAnswer);
    EXPECT_EQ(world.refused_call().code, 2);
    EXPECT_EQ(world.run({"run", "reviewer"}).code, 0);
    EXPECT_TRUE(world.ran("agent"));
    RunResult doctor = world.run({"doctor"});
    EXPECT_EQ(doctor.code, 0);
    EXPECT_EQ(doctor.out.find("files:"), std::string::npos) << doctor.out;
    EXPECT_EQ(world.run({"check"}).code, 0);
  }
}

// The groups of the system's own files: one that holds an account other than root (its
// own group, with the names of the accounts in it), and one that holds no account at all.
struct SystemGroups {
  std::optional<std::pair<gid_t, std::string>> shared;
  std::vector<std::string> shared_members;
  std::optional<gid_t> lonely;
};

SystemGroups find_system_groups() {
  struct Entry {
    std::string name;
    uid_t uid;
    gid_t gid;
  };
  std::vector<Entry> accounts;
  std::ifstream passwd("/etc/passwd");
  for (std::string line; std::getline(passwd, line);) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
    if (fields.size() >= 4) accounts.push_back({fields[0], static_cast<uid_t>(std::stoul(fields[2])), static_cast<gid_t>(std::stoul(fields[3]))});
  }
  SystemGroups found;
  std::ifstream group("/etc/group");
  for (std::string line; std::getline(group, line);) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
    if (fields.size() < 3) continue;
    const gid_t gid = std::stoul(fields[2]);
    if (gid == 0) continue;
    const bool members = fields.size() >= 4 && !fields[3].empty();
    std::vector<std::string> own_group_of;
    for (const Entry& account : accounts) {
      if (account.gid == gid && account.uid != 0) own_group_of.push_back(account.name);
    }
    if (!found.shared && !own_group_of.empty() && !members) {
      found.shared = {gid, fields[0]};
      found.shared_members = own_group_of;
    }
    if (!found.lonely && own_group_of.empty() && !members) found.lonely = gid;
  }
  return found;
}

// "a, b, c and 2 more": at most three names, then a count of the rest.
std::string some_members(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < 3; ++i) {
    const bool last = i + 1 == names.size() || i == 2;
    text += i == 0 ? "" : last && names.size() <= 3 ? " and " : ", ";
    text += names[i];
  }
  if (names.size() > 3) text += " and " + std::to_string(names.size() - 3) + " more";
  return text;
}

// Who a group holds decides whether its write permission counts: a group that holds
// another account lets that account write the user layer; one that holds no one else (a
// per-user group under umask 002), group 0 (root's, whoever is listed in it) and the
// caller's own primary group bearing its uid (served by a directory the files do not
// show) refuse nothing; any other group the local files do not list is not the caller's.
TEST(UserFiles, GroupsThatHoldOtherAccounts) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to hand files to groups";
  const SystemGroups groups = find_system_groups();
  if (!groups.shared || !groups.lonely) GTEST_SKIP() << "/etc/group lacks a group of the kind the test needs";
  const Account me = ordinary_account();
  const gid_t unlisted = kOtherUid + 1;
  struct Case {
    const char* name;
    gid_t file_group;
    bool commands_run;
    std::string doctor_says;  // a line of doctor's report; "{l}" the layer
  };
  const Case cases[] = {
      {"a group holding another account", groups.shared->first, false,
       "files:   {l} is writable by the group " + groups.shared->second + ", which holds " +
           some_members(groups.shared_members) + " (mode 0664), so its `git` entries, `agents` and `github` "
           "workflows do not run. Run `chmod go-w {l}`.\n"},
      {"a group holding no one else", *groups.lonely, true, ""},
      {"group 0", 0, true, ""},
      {"the caller's own unlisted group bearing its uid", me.gid, true, ""},
      {"another group the local files do not list", unlisted, false,
       "files:   {l} is writable by the group " + std::to_string(unlisted) + ", a group whose members vesk cannot "
       "list (mode 0664), so its `git` entries, `agents` and `github` workflows do not run. Run `chmod go-w {l}`.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerWorld world;
    world.become(me);
    set_owner(world.layer(), me.uid, c.file_group);
    set_mode(world.layer(), 0664);
    RunResult refused = world.refused_call();
    EXPECT_EQ(refused.code, 2);
    world.run({"githook", "pre-commit"});
    EXPECT_EQ(world.ran("gate"), c.commands_run);
    RunResult doctor = world.run({"doctor"});
    EXPECT_EQ(doctor.code, c.commands_run ? 0 : 1) << doctor.out;
    const std::string says = replace_all(c.doctor_says, "{l}", world.layer());
    if (says.empty()) {
      EXPECT_EQ(doctor.out.find("files:"), std::string::npos) << doctor.out;
    } else {
      EXPECT_NE(doctor.out.find(says), std::string::npos) << doctor.out;
      // The named fix ends it.
      run_fix(world, named_fix(says, ""));
      EXPECT_EQ(world.run({"doctor"}).code, 0);
    }
  }
}

// Under umask 002 and a group that holds no one else, an editor writes the user layer at
// 0664 in a 0775 directory: it loads and its guard and gate work as they always did.
TEST(UserFiles, PerUserGroupUnderUmask002Loads) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to act as an ordinary account";
  const SystemGroups groups = find_system_groups();
  if (!groups.lonely) GTEST_SKIP() << "/etc/group lacks a group that holds no account";
  World world;
  world.become({ordinary_account().uid, *groups.lonely});
  world.identity.umask = 002;
  const std::string layer =
      "guards:\n  - {name: no-rm, tool: Bash, matches: 'rm -rf', message: Not that.}\n"
      "git:\n  - {name: gate, on: [pre-commit], command: [/bin/sh, -c, 'touch gate-ran']}\n";
  RunResult wrote = world.exec(
      {"/bin/sh", "-c", "mkdir -p \"$HOME/.config/vesk\" && cat > \"$HOME/.config/vesk/vesk.yml\""}, layer);
  ASSERT_EQ(wrote.code, 0) << wrote.err;
  struct stat st;
  ASSERT_EQ(::stat((world.home + "/.config/vesk/vesk.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0664u);
  RunResult refused = world.hook(R"({"vesk_event":"pre_tool_call","session_id":"s1","tool_name":"Bash",)"
                                 R"("tool_input":{"command":"rm -rf build"},"tool_use_id":"t1"})");
  EXPECT_EQ(refused.code, 2);
  EXPECT_TRUE(refused.err.starts_with("vesk: refused by the guard `no-rm`.")) << refused.err;
  EXPECT_EQ(world.run({"githook", "pre-commit"}).code, 0);
  EXPECT_TRUE(world.exists("gate-ran"));
  RunResult check = world.run({"check"});
  EXPECT_EQ(check.err, "");
  EXPECT_EQ(check.code, 0);
  RunResult doctor = world.run({"doctor"});
  EXPECT_EQ(doctor.code, 0);
  EXPECT_EQ(doctor.out.find("files:"), std::string::npos) << doctor.out;
}

// The set-ups people run every day keep working whole: the layer's gate, the handlers
// and a first `vesk trust` under a per-user group at umask 002 (listed or served from
// elsewhere), in a container image whose files are `root:0` with the group's bits the
// owner's, with HOME reached through a link, and in a team's setgid project at umask 002.
TEST(UserFiles, EverydaySetUpsKeepWorking) {
  if (!can_switch_accounts()) GTEST_SKIP() << "needs root to set groups and owners";
  const SystemGroups groups = find_system_groups();
  if (!groups.lonely || !groups.shared) GTEST_SKIP() << "/etc/group lacks a group of the kind the test needs";
  const Account me = ordinary_account();
  enum class SetUp { OwnGroup, ListedOwnGroup, GroupZeroImage, HomeThroughLink, SetgidProject };
  const std::pair<SetUp, const char*> cases[] = {
      {SetUp::OwnGroup, "a per-user group no file lists, umask 002"},
      {SetUp::ListedOwnGroup, "a listed group that holds only the account, umask 002"},
      {SetUp::GroupZeroImage, "an image of root:0 files with g=u, the account in group 0"},
      {SetUp::HomeThroughLink, "HOME reached through a link"},
      {SetUp::SetgidProject, "a team's setgid project, umask 002"},
  };
  const std::string layer =
      "guards:\n  - {name: no-rm, tool: Bash, matches: 'rm -rf', message: Not that.}\n"
      "git:\n  - {name: gate, on: [pre-commit], command: [/bin/sh, -c, 'touch gate-ran']}\n";
  for (const auto& [set_up, name] : cases) {
    SCOPED_TRACE(name);
    World world;
    const gid_t group = set_up == SetUp::ListedOwnGroup   ? *groups.lonely
                        : set_up == SetUp::GroupZeroImage ? 0
                                                          : me.gid;
    world.become({me.uid, group});
    world.identity.umask = set_up == SetUp::HomeThroughLink ? 022 : 002;
    if (set_up == SetUp::HomeThroughLink) {
      world.symlink(world.home, world.root + "/home-link");
      world.env["HOME"] = world.root + "/home-link";
    }
    if (set_up == SetUp::SetgidProject) {
      set_owner(world.work, me.uid, groups.shared->first);
      set_mode(world.work, 02775);
    }
    RunResult wrote = world.exec({"/bin/sh", "-c",
                                  "mkdir -p \"$HOME/.config/vesk\" && printf '%s' \"$0\" > \"$HOME/.config/vesk/vesk.yml\" "
                                  "&& printf '%s' \"$1\" > \"$HOME/.config/vesk/handlers.yml\"",
                                  layer, kHandlers});
    ASSERT_EQ(wrote.code, 0) << wrote.err;
    if (set_up == SetUp::GroupZeroImage) {
      for (const std::string& path : {world.home, world.home + "/.config", world.home + "/.config/vesk",
                                     world.home + "/.config/vesk/vesk.yml", world.home + "/.config/vesk/handlers.yml"}) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        set_owner(path, 0, 0);
        set_mode(path, (st.st_mode & 0700) | ((st.st_mode & 0700) >> 3) | (st.st_mode & 05));
      }
    }
    RunResult trust = world.run({"trust"});
    EXPECT_EQ(trust.code, 0) << trust.err;
    RunResult hook = world.hook(kStart);
    EXPECT_EQ(hook.err, "");
    EXPECT_EQ(hook.out, kRanAnswer);
    RunResult refused = world.hook(R"({"vesk_event":"pre_tool_call","session_id":"s1","tool_name":"Bash",)"
                                   R"("tool_input":{"command":"rm -rf build"},"tool_use_id":"t1"})");
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(world.run({"githook", "pre-commit"}).code, 0);
    EXPECT_TRUE(world.exists("gate-ran"));
    RunResult doctor = world.run({"doctor"});
    EXPECT_EQ(doctor.code, 0) << doctor.out;
    EXPECT_EQ(doctor.out.find("files:"), std::string::npos) << doctor.out;
    EXPECT_EQ(world.run({"check", "--handlers"}).code, 0);
  }
}

}  // namespace
}  // namespace vesk::test
