// `vesk reviews`: lists the reviews a change must pass, and `reviews check` refuses a
// push from the pre-push hook when a pushed commit lacks a passing sign-off for one.
#include <algorithm>

#include "cli/commands.h"
#include "cli/config_load.h"
#include "config/layered.h"
#include "platform/env.h"
#include "platform/exit_code.h"
#include "platform/stdio.h"
#include "platform/text.h"
#include "reviewnote/pushed_refs.h"
#include "reviewnote/review_check.h"

namespace vesk {
namespace {

constexpr std::string_view kNoReviewsKey =
    "`.vesk/vesk.yml` declares no `reviews:` key. Add one. Write `reviews: []` if a change needs no review, or list "
    "the reviews it must pass.";

constexpr std::string_view kNoConfigReason =
    "a repo with no config states no review policy. Create it with a `reviews:` key.";

// Where the gate runs and what it requires. The gate fails closed: no configuration,
// a partial one, or one that states no policy is a refusal.
struct ReviewPolicy {
  std::string working_dir;
  std::vector<std::string> required;
};

Result<ReviewPolicy> load_review_policy() {
  auto cwd = current_directory();
  if (!cwd) return fail("cannot resolve the working directory");
  auto config = load_command_gate_config(*cwd, kNoConfigReason);
  if (!config) return fail(config.error());
  if (!config->reviews) return fail(std::string(kNoReviewsKey));
  return ReviewPolicy{std::move(*cwd), std::move(*config->reviews)};
}

int list_reviews() {
  auto policy = load_review_policy();
  if (!policy) return fail_command(policy.error());
  std::string text;
  for (const std::string& review : policy->required) text += escape_control_characters(review) + "\n";
  write_stdout(text);
  return kExitOk;
}

// `remote` is the name git hands the pre-push hook, when it ran as one.
int check_pushed_refs(const std::optional<std::string>& remote) {
  auto policy = load_review_policy();
  if (!policy) return fail_command(policy.error());
  std::optional<std::string> input = read_stdin();
  // A ref name need not be UTF-8 (git takes a branch in Latin-1) and git writes it as it is,
  // so the lines are read as bytes; only their object names must be git's.
  if (!input) return fail_command("cannot read the pushed refs from stdin");

  const PushedRefLines lines = parse_pushed_ref_lines(*input);
  // One cut or garbled line refuses the whole push: the refs it stands for cannot be judged.
  if (lines.short_lines > 0) {
    return fail_command(format_text(
        "{} line(s) on stdin carry fewer than the four fields git writes for a pushed ref, so the stream is "
        "truncated. Check that nothing upstream in the pipeline consumed part of it.",
        {std::to_string(lines.short_lines)}));
  }
  if (lines.malformed_lines > 0) {
    return fail_command(format_text(
        "{} line(s) on stdin carry a local or remote object name that is not the 40 or 64 hex digits git writes, "
        "so the pushed refs cannot be judged. Check that nothing upstream in the pipeline altered the stream.",
        {std::to_string(lines.malformed_lines)}));
  }
  if (lines.refs.empty()) {
    write_stdout(trim_white_space(*input).empty()
                     ? "reviews: nothing to check. git sent no ref, so this push moves nothing.\n"
                     : "reviews: nothing to check. Every pushed ref is a deletion or a notes ref.\n");
    return kExitOk;
  }
  const ReviewCheck check = check_review_signoffs(policy->working_dir, lines.refs, policy->required);
  // A repository that cannot be found says nothing about a note, so it is no finding.
  if (check.no_repository) {
    return fail_command(format_text("cannot find the git repository, so no review note can be read: {}",
                                    {escape_control_characters(to_utf8_lossy(*check.no_repository))}));
  }
  if (!check.unreadable.empty()) {
    print_error(format_text("cannot read the review notes: {}. Every pushed commit counts as having no note.",
                            {check.unreadable}));
  }
  const bool refused = std::ranges::any_of(check.reviews, [](const PushedRefReview& r) { return !r.findings.empty(); });
  // git is asked for the clone's remotes only when there is advice to give.
  const std::optional<NotesRemote> notes_remote =
      refused ? find_notes_remote(policy->working_dir, remote) : std::nullopt;
  const std::string refusal = check.no_notes_ref ? format_missing_notes_refusal(check.reviews, notes_remote)
                                                 : format_review_refusal(check.reviews, notes_remote);
  write_stderr(refusal);
  if (!refusal.empty()) return kExitFailed;
  write_stdout("reviews: ok\n");
  return kExitOk;
}

}  // namespace

int run_reviews_command(const Args& args) {
  if (args.empty()) return list_reviews();
  if (args[0] != "check") {
    return fail_command(format_text("unexpected argument `{}` (reviews takes `check` or nothing)", {args[0]}));
  }
  // As a `git:` entry on pre-push it is handed git's remote name and URL (the URL may be
  // empty); it reads the refs from stdin and needs neither.
  if (args.size() == 2 || args.size() > 3) {
    const std::string& unexpected = args.size() == 2 ? args[1] : args[3];
    return fail_command(
        format_text("unexpected argument `{}` (reviews check takes none, and reads refs on stdin)", {unexpected}));
  }
  return check_pushed_refs(args.size() == 3 ? std::optional<std::string>(args[1]) : std::nullopt);
}

}  // namespace vesk
