/*
 * Exercises read_config_yaml and read_handlers_yaml by feeding them YAML text and comparing the
 * result with records built by hand, or a refusal with its exact one-line error. Documents that
 * must be accepted go through read_ok, which turns a refusal into a test failure. Documents that
 * must be refused go through expect_config_errors, or a local loop, which compares the whole error
 * string: path prefix, message and location. The cases cover each record's keys and defaults, how
 * empty, null and quoted values differ, number and boolean spellings, map ordering, aliases, the
 * entry-name rule, and limits on nesting and alias expansion that must fail within a time bound.
 */
#include "config/records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vesk {
namespace {

// The key list the reader prints for an unknown top-level key: every Config key in declaration
// order, without default_profile_user_scoped, which has no YAML key.
constexpr const char* kConfigKeys =
    "one of `reminders`, `sections`, `max_inject_bytes`, `profiles`, `default_profile`, "
    "`transitions`, `git`, `github`, `guards`, `agents`, `reviews`";

// On a refusal the failure shows both the document and the error. A default Config is then
// returned, so the caller's checks still run and fail visibly rather than dereferencing an error.
Config read_ok(const std::string& text) {
  auto config = read_config_yaml(text);
  EXPECT_TRUE(config) << text << "\n" << config.error();
  return config ? *config : Config{};
}

// Empty text, comment-only text and bare document markers hold no node, and each reads as a
// default Config. An explicit null document (`~`) is refused instead, as InvalidTypes checks.
TEST(ConfigReader, DocumentsWithoutContentReadAsTheDefault) {
  for (const char* text : {"", "# only\n# comments\n", "---\n", "---\n# nothing\n...\n", "\n"}) {
    SCOPED_TRACE(text);
    Config config = read_ok(text);
    EXPECT_EQ(config, Config{});
    // 4096 is kDefaultMaxInjectBytes, the one root field whose default is neither empty nor
    // absent.
    EXPECT_EQ(config.max_inject_bytes, 4096u);
  }
}

// One document sets every declared key of every Config record, so a key the reader drops or
// misplaces shows up as a mismatch against the hand-built record.
TEST(ConfigReader, EveryRecordWithEveryKey) {
  const std::string text = R"(reminders:
  - name: tests
    every: {tool_calls: 10, prompts: 2}
    text: Run the tests.
sections:
  - name: rules
    file: rules.md
    refresh:
      tool_calls: 25
max_inject_bytes: 0x2000
profiles:
  review:
    base: FALSE
    sections: [{name: r, file: r.md}]
    reminders: [{name: m, every: {prompts: 1}, text: t}]
    guards: [{name: g, tool: Bash, message: no}]
    stop: {hold: finish the review, times: 4294967295}
    disable: [rules, tests]
    max_inject_bytes: 100
    only: []
    cadence: {rules: {tool_calls: 3}}
default_profile: review
transitions:
  agent_may_set: [review]
git:
  - name: lint
    on: [pre-commit, "git:pre-push"]
    command: [make, lint]
    required: false
github:
  - name: ci
    on: [push]
    branches: [main]
    runs_on: self-hosted
    steps:
      - uses: actions/checkout@v4
        with: {fetch-depth: "0", b: x}
      - name: lint
        use_git: lint
      - command: [make, test]
guards:
  - name: no-force
    tool: Bash
    matches: push --force
    field: cmd
    unless: --dry-run
    message: |
      Do not force-push.
agents:
  - name: reviewer
    context: [git, diff]
    runner: [claude, -p]
    profile: review
    env_passthrough: [PATH]
    timeout_ms: 1000
reviews: [security]
)";
  Config expected;
  // The trailing false in each record built here is user_scoped, which the reader never sets.
  expected.reminders = {Reminder{"tests", Every{10, 2}, "Run the tests.", false}};
  expected.sections = {Section{"rules", "rules.md", Every{25, std::nullopt}, false}};
  // `0x2000` is read as hexadecimal: 2 * 4096 = 8192.
  expected.max_inject_bytes = 8192;
  Profile review;
  // `FALSE` is one of the three accepted spellings of false.
  review.base = false;
  review.sections = {Section{"r", "r.md", {}, false}};
  review.reminders = {Reminder{"m", Every{std::nullopt, 1}, "t", false}};
  // Keys left out of a guard take their defaults: no `matches`, no `unless`, and `field` set to
  // "command".
  review.guards = {Guard{"g", "Bash", std::nullopt, "command", std::nullopt, "no"}};
  // 4294967295 is the largest value a u32 `times` holds; one more is refused in InvalidTypes.
  review.stop = Stop{"finish the review", 4294967295u};
  review.disable = {"rules", "tests"};
  review.max_inject_bytes = 100;
  // `only: []` is kept as a present, empty list, which differs from an absent key.
  review.only = std::vector<std::string>{};
  review.cadence = {{"rules", Every{3, std::nullopt}}};
  expected.profiles = {{"review", review}};
  expected.default_profile = "review";
  expected.transitions = Transitions{{"review"}};
  expected.git = {GitHook{"lint", {"pre-commit", "git:pre-push"}, {"make", "lint"}, false, false}};
  Step checkout;
  checkout.uses = "actions/checkout@v4";
  // `with` is a std::map, so its entries come out sorted, `b` before `fetch-depth`, whatever order
  // the document uses.
  checkout.with = {{"b", "x"}, {"fetch-depth", "0"}};
  Step lint;
  lint.name = "lint";
  lint.use_git = "lint";
  Step test;
  test.command = {"make", "test"};
  // Steps keep document order, and each step holds only the keys it was given; `runs_on` here
  // replaces its default.
  expected.github = {Workflow{"ci", {"push"}, {"main"}, "self-hosted", {checkout, lint, test}, false}};
  // The literal block scalar (`|`) keeps its final newline, so the message ends in a newline.
  expected.guards = {Guard{"no-force", "Bash", "push --force", "cmd", "--dry-run", "Do not force-push.\n"}};
  expected.agents = {Agent{"reviewer", {"git", "diff"}, {"claude", "-p"}, "review", {"PATH"}, 1000}};
  expected.reviews = std::vector<std::string>{"security"};
  EXPECT_EQ(read_ok(text), expected);
}

// Each record gets only its required keys, so every other field must come back at its declared
// default.
TEST(ConfigReader, DefaultsOfAbsentKeys) {
  // `p:` with an empty value reads as an empty Profile, whereas `p: ~` is refused in InvalidTypes.
  // `steps: [{}, ]` has a trailing comma and still holds a single empty step.
  Config config = read_ok(
      "profiles:\n  p:\n"
      "guards: [{name: g, tool: t, message: m}]\n"
      "agents: [{name: a}]\n"
      "git: [{name: g, on: [pre-commit], command: [x]}]\n"
      "github: [{name: w, on: [push], steps: [{}, ]}]\n");
  ASSERT_EQ(config.profiles.size(), 1u);
  // Profile{} has base = true, so this equality already covers base.
  EXPECT_EQ(config.profiles["p"], Profile{});
  EXPECT_TRUE(config.profiles["p"].base);
  EXPECT_EQ(config.guards[0].field, "command");
  EXPECT_FALSE(config.guards[0].matches);
  // 600000 ms is the Agent default timeout: 600 seconds, or ten minutes.
  EXPECT_EQ(config.agents[0].timeout_ms, 600000u);
  EXPECT_TRUE(config.agents[0].runner.empty());
  EXPECT_TRUE(config.git[0].required);
  EXPECT_EQ(config.github[0].runs_on, "ubuntu-latest");
  EXPECT_EQ(config.github[0].steps, std::vector<Step>{Step{}});
  // Absent optional keys stay std::nullopt; they do not become empty values.
  EXPECT_FALSE(config.reviews);
  EXPECT_FALSE(config.transitions);
}

// For an optional list or record, an empty value and the null spellings tried here (~, null, Null,
// NULL) read as absent. Only an explicit `[]` or `{}` reads as present and empty.
TEST(ConfigReader, EmptyValuesNullsAndQuotedEmptyTexts) {
  // Absent and empty differ for the optional lists and records.
  EXPECT_FALSE(read_ok("reviews:\n").reviews);
  EXPECT_FALSE(read_ok("reviews: ~\n").reviews);
  EXPECT_EQ(read_ok("reviews: []\n").reviews, std::vector<std::string>{});
  EXPECT_FALSE(read_ok("transitions:\n").transitions);
  EXPECT_FALSE(read_ok("transitions: null\n").transitions);
  EXPECT_EQ(read_ok("transitions: {}\n").transitions, Transitions{});
  EXPECT_FALSE(read_ok("profiles: {p: {only: }}\n").profiles["p"].only);
  EXPECT_FALSE(read_ok("profiles: {p: {only: Null}}\n").profiles["p"].only);
  EXPECT_EQ(read_ok("profiles: {p: {only: []}}\n").profiles["p"].only, std::vector<std::string>{});
  // cadence is a plain map, not optional, so an empty value and `{}` both give an empty map;
  // `cadence: ~` is refused in InvalidTypes.
  EXPECT_TRUE(read_ok("profiles: {p: {cadence: }}\n").profiles["p"].cadence.empty());
  EXPECT_TRUE(read_ok("profiles: {p: {cadence: {}}}\n").profiles["p"].cadence.empty());
  EXPECT_FALSE(read_ok("profiles: {p: {stop: }}\n").profiles["p"].stop);
  EXPECT_FALSE(read_ok("profiles: {p: {stop: ~}}\n").profiles["p"].stop);
  // The profile's max_inject_bytes is optional, so an empty value reads as absent here. The root
  // field of the same name refuses an empty value.
  EXPECT_FALSE(read_ok("profiles: {p: {max_inject_bytes: }}\n").profiles["p"].max_inject_bytes);
  EXPECT_FALSE(read_ok("default_profile:\n").default_profile);
  EXPECT_FALSE(read_ok("default_profile: NULL\n").default_profile);
  // Quoting makes the value text: '' is a present empty name and '~' the literal tilde, unlike the
  // unquoted null spellings just above.
  EXPECT_EQ(read_ok("default_profile: ''\n").default_profile, "");
  EXPECT_EQ(read_ok("default_profile: '~'\n").default_profile, "~");
  // A non-optional list reads an empty value as empty, but `sections: ~` is refused.
  EXPECT_TRUE(read_ok("sections:\n").sections.empty());
  // A text field takes a null as the text written; an empty value is the empty text.
  Config guard = read_ok("guards: [{name: ~, tool: null, field: , message: ''}]\n");
  // Required text fields give null no special meaning: `~` and `null` are kept as the characters
  // written, and an empty `field:` replaces the "command" default with empty text.
  EXPECT_EQ(guard.guards[0].name, "~");
  EXPECT_EQ(guard.guards[0].tool, "null");
  EXPECT_EQ(guard.guards[0].field, "");
  EXPECT_EQ(guard.guards[0].message, "");
  // Whatever a scalar looks like, a text field takes it as written.
  Config texts = read_ok("sections: [{name: 123, file: true}]\nprofiles: {p: {stop: {hold: 0x1F}}}\n");
  // Scalars that look like numbers or booleans are not normalized: `0x1F` stays those four
  // characters rather than becoming 31.
  EXPECT_EQ(texts.sections[0].name, "123");
  EXPECT_EQ(texts.sections[0].file, "true");
  EXPECT_EQ(texts.profiles["p"].stop->hold, "0x1F");
}

// Every is the one record that tolerates undeclared keys. A declared key inside it is still read
// and type-checked.
TEST(ConfigReader, CadencesSkipUnknownKeys) {
  EXPECT_EQ(
      read_ok("sections: [{name: s, file: f, refresh: {tool_calls: 25, label: x}}]\n").sections[0].refresh,
      (Every{25, std::nullopt}));
  // With only unknown keys, or with an empty value, the cadence has neither unit set.
  EXPECT_EQ(read_ok("sections: [{name: s, file: f, refresh: {label: x}}]\n").sections[0].refresh, Every{});
  EXPECT_EQ(read_ok("sections: [{name: s, file: f, refresh: }]\n").sections[0].refresh, Every{});
  // The skipped value is not read, whatever it holds.
  EXPECT_EQ(read_ok("reminders: [{name: r, text: t, every: {prompts: 3, x: [{a: ~}, 1.5, !x y]}}]\n")
                .reminders[0]
                .every,
            (Every{std::nullopt, 3}));
  // The `<<` merge key inside an Every is just another unknown key. The anchored mapping's
  // tool_calls: 1 is not merged, so reminder r ends with prompts 2 and no tool_calls.
  Config skipped = read_ok(
      "reminders:\n"
      "  - {name: q, text: t, every: {x: &b {tool_calls: 1}}}\n"
      "  - {name: r, text: t, every: {<<: *b, prompts: 2, nested: {deep: [1, [2]]}}}\n");
  // The read succeeds, so the anchor &b, set inside a value that is otherwise skipped, is still
  // known when `*b` appears.
  EXPECT_EQ(skipped.reminders[1].every, (Every{std::nullopt, 2}));
  // A reminder whose `every` is empty reads as a cadence with neither unit.
  EXPECT_EQ(read_ok("reminders: [{name: r, every: , text: t}]\n").reminders[0].every, Every{});
}

// Unsigned integers accept a leading +, leading zeros (read as decimal, so 007 is 7), and the 0x,
// 0o and 0b prefixes. The largest u64 is accepted in both decimal and hex.
TEST(ConfigReader, ScalarForms) {
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // Worked values: 0x1F = 16 + 15 = 31, +0o17 = 8 + 7 = 15, 0b101 = 4 + 1 = 5.
  const Case cases[] = {
      {"0", 0},
      {"4096", 4096},
      {"+12", 12},
      {"007", 7},
      {"0x1F", 31},
      {"0xff", 255},
      {"+0o17", 15},
      {"0b101", 5},
      {"18446744073709551615", 18446744073709551615u},
      {"0xFFFFFFFFFFFFFFFF", 18446744073709551615u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(read_ok(std::string("max_inject_bytes: ") + c.value + "\n").max_inject_bytes, c.expected);
  }
  // Only the all-lower, capitalized and all-upper spellings are booleans. `tRUE`, `yes`, `off` and
  // the quoted 'true' are refused in InvalidTypes.
  for (const char* word : {"true", "True", "TRUE"}) {
    EXPECT_TRUE(read_ok(std::string("git: [{name: g, on: [x], command: [x], required: ") + word + "}]\n")
                    .git[0]
                    .required);
  }
  for (const char* word : {"false", "False", "FALSE"}) {
    EXPECT_FALSE(read_ok(std::string("profiles: {p: {base: ") + word + "}}\n").profiles["p"].base);
  }
}

// Maps differ from records here. A repeated key inside a map is not an error, and its later value
// replaces the earlier one; a repeated record key is refused, as DuplicateAndMissingKeys checks.
TEST(ConfigReader, MapsAreSortedAndTheLaterKeyWins) {
  Config config = read_ok(
      "profiles:\n"
      "  b: {}\n"
      "  a:\n"
      "    base: false\n"
      "  a:\n"
      "github: [{name: w, on: [push], steps: [{with: {z: 1, y: 2, z: 3}}]}]\n");
  ASSERT_EQ(config.profiles.size(), 2u);
  // Sorted order puts `a` first although `b` is written first.
  EXPECT_EQ(config.profiles.begin()->first, "a");
  // The second `a:` has an empty value, which reads as an empty Profile. It replaces the one with
  // base: false, so base is back at its default of true.
  EXPECT_TRUE(config.profiles["a"].base);
  const auto& with = config.github[0].steps[0].with;
  // z: 1 is replaced by z: 3, and y sorts before z.
  EXPECT_EQ(with, (std::map<std::string, std::string>{{"y", "2"}, {"z", "3"}}));
}

// An alias yields the anchored node again. The reader reads it in its new place as whatever record
// that place expects.
TEST(ConfigReader, AliasesReadAsTheAnchoredNode) {
  Config config = read_ok(
      "profiles:\n"
      "  p:\n"
      "    sections: &shared\n"
      "      - {name: a, file: a.md}\n"
      "      - {name: b, file: b.md}\n"
      "sections: *shared\n"
      "reviews: [&n security, *n]\n");
  ASSERT_EQ(config.sections.size(), 2u);
  EXPECT_EQ(config.sections, config.profiles["p"].sections);
  // An anchor set on a scalar inside a flow list can be aliased later in the same list.
  EXPECT_EQ(config.reviews, (std::vector<std::string>{"security", "security"}));
  // An alias may stand for a key too.
  EXPECT_EQ(
      read_ok("sections: [{name: s, file: f, refresh: {x: &k tool_calls, *k : 5}}]\n").sections[0].refresh,
      (Every{5, std::nullopt}));
}

// user_scoped is set only by the layer loader. The reader has no key for it, and writing one is
// refused as unknown, as UnknownKeys checks.
TEST(ConfigReader, UserScopedIsNeverRead) {
  Config config = read_ok(
      "sections: [{name: s, file: f}]\nreminders: [{name: r, every: {}, text: t}]\n"
      "git: [{name: g, on: [x], command: [x]}]\ngithub: [{name: w, on: [x], steps: []}]\n"
      "profiles: {p: }\n");
  EXPECT_FALSE(config.sections[0].user_scoped);
  EXPECT_FALSE(config.reminders[0].user_scoped);
  EXPECT_FALSE(config.git[0].user_scoped);
  EXPECT_FALSE(config.github[0].user_scoped);
  EXPECT_FALSE(config.profiles["p"].user_scoped);
}

// One document that must be refused, paired with the exact error line expected for it.
struct ErrorCase {
  const char* text;
  std::string error;
};

// Checks each case in order. ASSERT_FALSE returns from this helper only, so a document that
// unexpectedly reads ends the remaining cases of that list, while the calling test goes on.
void expect_config_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto config = read_config_yaml(c.text);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), c.error);
  }
}

// An unknown key is reported at the key itself, with the record's keys listed in declaration
// order. One key shows as `x`, two as `x` or `y`, and more as one of followed by the list. The
// path prefix names where the record sits, with list items by index.
TEST(ConfigReader, UnknownKeys) {
  expect_config_errors({
      {"reminders: []\nsections: []\nsectons: 1\n",
       std::string("unknown field `sectons`, expected ") + kConfigKeys + " at line 3 column 1"},
      {"handlers: []\n", std::string("unknown field `handlers`, expected ") + kConfigKeys},
      {"sections:\n  - Name: a\n",
       "sections[0]: unknown field `Name`, expected one of `name`, `file`, `refresh` at line 2 column 5"},
      {"sections:\n  - name: a\n    file: b\n    user_scoped: true\n",
       "sections[0]: unknown field `user_scoped`, expected one of `name`, `file`, `refresh` at line 4 "
       "column 5"},
      {"reminders: [{x: 1}]\n",
       "reminders[0]: unknown field `x`, expected one of `name`, `every`, `text` at line 1 column 14"},
      {"profiles: {p: {sections: [], cadense: {}}}\n",
       "profiles.p: unknown field `cadense`, expected one of `base`, `sections`, `reminders`, `guards`, "
       "`stop`, `disable`, `max_inject_bytes`, `only`, `cadence` at line 1 column 30"},
      {"profiles: {p: {stop: {hold: h, time: 1}}}\n",
       "profiles.p.stop: unknown field `time`, expected `hold` or `times` at line 1 column 32"},
      {"transitions: {agent_may_sets: []}\n",
       "transitions: unknown field `agent_may_sets`, expected `agent_may_set` at line 1 column 15"},
      {"guards: [{pattern: x}]\n",
       "guards[0]: unknown field `pattern`, expected one of `name`, `tool`, `matches`, `field`, `unless`, "
       "`message` at line 1 column 11"},
      {"agents: [{env: x}]\n",
       "agents[0]: unknown field `env`, expected one of `name`, `context`, `runner`, `profile`, "
       "`env_passthrough`, `timeout_ms` at line 1 column 11"},
      {"git: [{run: x}]\n",
       "git[0]: unknown field `run`, expected one of `name`, `on`, `command`, `required` at line 1 column 8"},
      {"github: [{runs-on: x}]\n",
       "github[0]: unknown field `runs-on`, expected one of `name`, `on`, `branches`, `runs_on`, `steps` at "
       "line 1 column 11"},
      {"github: [{name: w, on: [x], steps: [{}, {}, {run: x}]}]\n",
       "github[0].steps[2]: unknown field `run`, expected one of `name`, `command`, `use_git`, `uses`, "
       "`with` at line 1 column 46"},
      // The merge key means nothing in a record.
      {"a: &a {}\n", std::string("unknown field `a`, expected ") + kConfigKeys},
      {"sections:\n  - <<: {name: a}\n",
       "sections[0]: unknown field `<<`, expected one of `name`, `file`, `refresh` at line 2 column 5"},
      // Undeclared, repeated and mistyped keys come before missing ones.
      {"sections: [{file: f, nme: a}]\n",
       "sections[0]: unknown field `nme`, expected one of `name`, `file`, `refresh` at line 1 column 22"},
      // A key with a control character stays on one line.
      {"\"a\\nb\": 1\n", std::string("unknown field `a\\nb`, expected ") + kConfigKeys},
  });
}

// A repeated key or a missing required key is reported at the start of the record's mapping, not
// at the key. For example, the repeated `prompts` is reported at column 39, the `{` that opens
// `every`.
TEST(ConfigReader, DuplicateAndMissingKeys) {
  expect_config_errors({
      {"sections:\n  - name: a\n    name: b\n    file: f\n",
       "sections[0]: duplicate field `name` at line 2 column 5"},
      {"sections: []\nsections: []\n", "duplicate field `sections`"},
      {"# top\nsections: []\nsections: []\n", "duplicate field `sections` at line 2 column 1"},
      {"reminders: [{name: r, text: t, every: {prompts: 1, prompts: 2}}]\n",
       "reminders[0].every: duplicate field `prompts` at line 1 column 39"},
      {"sections:\n  - name: a\n    file: a.md\n  - name: b\n",
       "sections[1]: missing field `file` at line 4 column 5"},
      {"profiles:\n  review:\n    stop:\n      times: 3\n",
       "profiles.review.stop: missing field `hold` at line 4 column 7"},
      {"reminders: [{name: r, text: t}]\n", "reminders[0]: missing field `every` at line 1 column 13"},
      // Only the first missing key, in declaration order.
      {"guards: [{message: m}]\n", "guards[0]: missing field `name` at line 1 column 10"},
      {"guards: [{name: g, message: m}]\n", "guards[0]: missing field `tool` at line 1 column 10"},
      {"git: [{name: g, command: [x]}]\n", "git[0]: missing field `on` at line 1 column 7"},
      {"github: [{name: w, on: [x]}]\n", "github[0]: missing field `steps` at line 1 column 10"},
      // An empty list item is a record with nothing in it.
      {"sections:\n  -\n", "sections[0]: missing field `name` at line 2 column 4"},
      {"reminders:\n  - \n", "reminders[0]: missing field `name` at line 2 column 4"},
      {"git:\n  - {name: a, on: [x], command: [x]}\n  -\n",
       "git[1]: missing field `name` at line 3 column 4"},
      {"github:\n-\n", "github[0]: missing field `name` at line 2 column 2"},
      {"guards:\n- \n", "guards[0]: missing field `name` at line 2 column 2"},
      {"agents:\n  -\n", "agents[0]: missing field `name` at line 2 column 4"},
      {"profiles: {p: {stop: {}}}\n", "profiles.p.stop: missing field `hold` at line 1 column 22"},
  });
}

// Each wrong kind of value is named by its YAML form (unit value, sequence, map, string, integer,
// floating point, boolean) along with the expected type. A well-formed integer outside the
// target's range is reported as an invalid value instead. The location is where the value starts.
TEST(ConfigReader, InvalidTypes) {
  // max_inject_bytes is named usize in these messages, timeout_ms and the cadence units u64, and
  // times u32. 18446744073709551616 is the u64 maximum plus one, and 4294967296 (0x100000000) is
  // the u32 maximum plus one. Quoted or !!str numbers, floats, `1_000`, a bare `0x` and negatives
  // are all refused.
  expect_config_errors({
      {"~", "invalid type: unit value, expected struct Config"},
      {"- a\n", "invalid type: sequence, expected struct Config"},
      {"just text\n", "invalid type: string \"just text\", expected struct Config"},
      {"max_inject_bytes:\n",
       "max_inject_bytes: invalid type: unit value, expected usize at line 1 column 18"},
      {"max_inject_bytes: \"4096\"\n",
       "max_inject_bytes: invalid type: string \"4096\", expected usize at line 1 column 19"},
      {"max_inject_bytes: -1\n",
       "max_inject_bytes: invalid type: integer `-1`, expected usize at line 1 column 19"},
      {"max_inject_bytes: 1.5\n",
       "max_inject_bytes: invalid type: floating point `1.5`, expected usize at line 1 column 19"},
      {"max_inject_bytes: .inf\n",
       "max_inject_bytes: invalid type: floating point `.inf`, expected usize at line 1 column 19"},
      {"max_inject_bytes: 1_000\n",
       "max_inject_bytes: invalid type: string \"1_000\", expected usize at line 1 column 19"},
      {"max_inject_bytes: 0x\n",
       "max_inject_bytes: invalid type: string \"0x\", expected usize at line 1 column 19"},
      {"max_inject_bytes: true\n",
       "max_inject_bytes: invalid type: boolean `true`, expected usize at line 1 column 19"},
      {"max_inject_bytes: [1]\n",
       "max_inject_bytes: invalid type: sequence, expected usize at line 1 column 19"},
      {"max_inject_bytes: !!str 5\n",
       "max_inject_bytes: invalid type: string \"5\", expected usize at line 1 column 19"},
      {"max_inject_bytes: 18446744073709551616\n",
       "max_inject_bytes: invalid value: integer `18446744073709551616`, expected usize at line 1 column 19"},
      {"profiles: {p: {base: yes}}\n",
       "profiles.p.base: invalid type: string \"yes\", expected a boolean at line 1 column 22"},
      {"profiles: {p: {base: 'true'}}\n",
       "profiles.p.base: invalid type: string \"true\", expected a boolean at line 1 column 22"},
      {"profiles: {p: {base: tRUE}}\n",
       "profiles.p.base: invalid type: string \"tRUE\", expected a boolean at line 1 column 22"},
      // In a flow mapping an empty value sits where the next token starts.
      {"profiles: {p: {base: }}\n",
       "profiles.p.base: invalid type: unit value, expected a boolean at line 1 column 22"},
      {"profiles: {p: {base: 1}}\n",
       "profiles.p.base: invalid type: integer `1`, expected a boolean at line 1 column 22"},
      {"git: [{name: g, on: [x], command: [x], required: off}]\n",
       "git[0].required: invalid type: string \"off\", expected a boolean at line 1 column 50"},
      {"profiles: {p: {stop: {hold: h, times: 4294967296}}}\n",
       "profiles.p.stop.times: invalid value: integer `4294967296`, expected u32 at line 1 column 39"},
      {"profiles: {p: {stop: {hold: h, times: 0x100000000}}}\n",
       "profiles.p.stop.times: invalid value: integer `0x100000000`, expected u32 at line 1 column 39"},
      {"profiles: {p: {stop: {hold: h, times: '3'}}}\n",
       "profiles.p.stop.times: invalid type: string \"3\", expected u32 at line 1 column 39"},
      {"agents: [{name: a, timeout_ms: 1e3}]\n",
       "agents[0].timeout_ms: invalid type: floating point `1e3`, expected u64 at line 1 column 32"},
      {"sections: [{name: s, file: f, refresh: {tool_calls: x}}]\n",
       "sections[0].refresh.tool_calls: invalid type: string \"x\", expected u64 at line 1 column 53"},
      {"sections: [{name: s, file: f, refresh: ~}]\n",
       "sections[0].refresh: invalid type: unit value, expected struct Every at line 1 column 40"},
      {"sections: [{name: s, file: f, refresh: 5}]\n",
       "sections[0].refresh: invalid type: integer `5`, expected struct Every at line 1 column 40"},
      {"sections: [{name: [a], file: f}]\n",
       "sections[0].name: invalid type: sequence, expected a string at line 1 column 19"},
      {"sections: [{name: {a: b}, file: f}]\n",
       "sections[0].name: invalid type: map, expected a string at line 1 column 19"},
      {"sections: ~\n", "sections: invalid type: unit value, expected a sequence at line 1 column 11"},
      {"sections: {}\n", "sections: invalid type: map, expected a sequence at line 1 column 11"},
      {"sections: ''\n", "sections: invalid type: string \"\", expected a sequence at line 1 column 11"},
      {"sections: [5]\n",
       "sections[0]: invalid type: integer `5`, expected struct Section at line 1 column 12"},
      {"sections: [~]\n",
       "sections[0]: invalid type: unit value, expected struct Section at line 1 column 12"},
      {"profiles: []\n", "profiles: invalid type: sequence, expected a map at line 1 column 11"},
      {"profiles: ~\n", "profiles: invalid type: unit value, expected a map at line 1 column 11"},
      {"profiles: {p: ~}\n",
       "profiles.p: invalid type: unit value, expected struct Profile at line 1 column 15"},
      {"profiles: {p: {cadence: ~}}\n",
       "profiles.p.cadence: invalid type: unit value, expected a map at line 1 column 25"},
      {"profiles: {p: {cadence: {r: ~}}}\n",
       "profiles.p.cadence.r: invalid type: unit value, expected struct Every at line 1 column 29"},
      {"profiles: {p: {stop: hold}}\n",
       "profiles.p.stop: invalid type: string \"hold\", expected struct Stop at line 1 column 22"},
      {"profiles: {p: {disable: ~}}\n",
       "profiles.p.disable: invalid type: unit value, expected a sequence at line 1 column 25"},
      {"profiles: {p: {only: a}}\n",
       "profiles.p.only: invalid type: string \"a\", expected a sequence at line 1 column 22"},
      {"transitions: []\n",
       "transitions: invalid type: sequence, expected struct Transitions at line 1 column 14"},
      {"transitions: {agent_may_set: [[x]]}\n",
       "transitions.agent_may_set[0]: invalid type: sequence, expected a string at line 1 column 31"},
      {"github: [{name: w, on: [x], steps: [{with: {a: [b]}}]}]\n",
       "github[0].steps[0].with.a: invalid type: sequence, expected a string at line 1 column 48"},
      {"github: [{name: w, on: [x], steps: [{with: {[a]: b}}]}]\n",
       "github[0].steps[0].with: invalid type: sequence, expected a string at line 1 column 45"},
      {"? [a]\n: 1\n", "invalid type: sequence, expected field identifier at line 1 column 3"},
      {"sections: [{? {a: b}\n: 1}]\n",
       "sections[0]: invalid type: map, expected field identifier at line 1 column 15"},
      {"default_profile: [a]\n",
       "default_profile: invalid type: sequence, expected a string at line 1 column 18"},
      // Quoted text shows with its quotes and backslashes escaped, on one line.
      {"sections: [\"a\\\"b\\\\c\\nd\"]\n",
       "sections[0]: invalid type: string \"a\\\"b\\\\c\\nd\", expected struct Section at line 1 column 12"},
  });
}

// A section's, reminder's or handler's name stands as written in its marker file names:
// a NUL would cut the name short and a `/` lead into a directory, so either could reach
// another entry's markers. Any other text is a name.
TEST(ConfigReader, EntryNamesMustStandInAFileName) {
  const std::string expected = ", expected an entry name without a NUL or a `/`, since it names the entry's state files";
  // Names nested in profile lists are checked too, with the path running through the profile.
  expect_config_errors({
      {"reminders:\n  - {name: \"u\\0x\", every: {prompts: 1}, text: t}\n",
       "reminders[0].name: invalid value: string \"u\\u{00}x\"" + expected + " at line 2 column 12"},
      {"sections: [{name: \"h\\0\", file: h.md, refresh: {prompts: 1}}]\n",
       "sections[0].name: invalid value: string \"h\\u{00}\"" + expected + " at line 1 column 19"},
      {"reminders: [{name: a/b, every: {}, text: t}]\n",
       "reminders[0].name: invalid value: string \"a/b\"" + expected + " at line 1 column 20"},
      {"sections: [{name: ../u, file: f}]\n",
       "sections[0].name: invalid value: string \"../u\"" + expected + " at line 1 column 19"},
      {"profiles:\n  p:\n    reminders: [{name: \"u\\0\", every: {}, text: t}]\n",
       "profiles.p.reminders[0].name: invalid value: string \"u\\u{00}\"" + expected + " at line 3 column 24"},
      {"profiles:\n  p:\n    sections: [{name: x/, file: f}]\n",
       "profiles.p.sections[0].name: invalid value: string \"x/\"" + expected + " at line 3 column 23"},
  });
  // read_handlers_yaml applies the same rule to handler names, both at the top level and inside
  // profile lists.
  auto handlers = read_handlers_yaml("handlers: [{name: \"h\\0x\", events: [prompt], command: [/bin/true]}]\n");
  ASSERT_FALSE(handlers);
  EXPECT_EQ(handlers.error(), "handlers[0].name: invalid value: string \"h\\u{00}x\"" + expected + " at line 1 column 19");
  handlers = read_handlers_yaml("profiles:\n  p: [{name: h/x, events: [prompt], command: [/bin/true]}]\n");
  ASSERT_FALSE(handlers);
  EXPECT_EQ(handlers.error(), "profiles.p[0].name: invalid value: string \"h/x\"" + expected + " at line 2 column 14");

  // The rule covers only NUL and `/`. `..`, spaces, dots, a backslash, non-ASCII letters and the
  // empty name are all accepted as written.
  auto config = read_config_yaml(
      "reminders:\n  - {name: '..', every: {}, text: t}\n  - {name: 'a b.c\\d', every: {}, text: t}\n"
      "sections: [{name: r\u00e9sum\u00e9, file: f}, {name: '', file: f}]\n");
  ASSERT_TRUE(config) << config.error();
  // Single quotes keep the backslash literal, so the name holds `c\d` with one backslash.
  EXPECT_EQ(config->reminders[1].name, "a b.c\\d");
  EXPECT_EQ(config->sections[0].name, "r\u00e9sum\u00e9");
}

// Errors about the whole document carry no path prefix. More than one document is refused, even
// two empty ones. Parser errors keep the scanner's wording and locations.
TEST(ConfigReader, DocumentLevelErrors) {
  expect_config_errors({
      {"sections: []\n---\nsections: []\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"---\n---\n", "deserializing from YAML containing more than one document is not supported"},
      {"sections: *nope\n", "unknown anchor at line 1 column 11"},
      {"sections: [\n", "did not find expected node content at line 2 column 1, while parsing a flow node"},
      {"sections: \"open\n",
       "found unexpected end of stream at line 2 column 1, while scanning a quoted scalar "
       "at line 1 column 11"},
  });
}

// The three inputs below share one clock, so together they must be refused within five seconds.
TEST(ConfigReader, NestingAndAliasBombsAreRefusedQuickly) {
  const auto start = std::chrono::steady_clock::now();
  // The root mapping is the first level, so the 128th bracket is one too many.
  auto deep = read_config_yaml("reviews: " + std::string(129, '[') + std::string(129, ']') + "\n");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 137");

  // Every profile repeats one large profile: a few kilobytes that would read as millions
  // of entries.
  std::string bomb = "profiles:\n  p0: &p {disable: [";
  for (int i = 0; i < 2000; ++i) bomb += "name, ";
  bomb += "name]}\n";
  for (int i = 1; i < 2000; ++i) bomb += "  p" + std::to_string(i) + ": *p\n";
  auto expanded = read_config_yaml(bomb);
  ASSERT_FALSE(expanded);
  // Only the message's prefix is fixed; rfind with position 0 returns 0 only when the error starts
  // with that prefix.
  EXPECT_EQ(expanded.error().rfind("repetition limit exceeded", 0), 0u) << expanded.error();

  // The classic one, in a place the reader walks.
  std::string laughs = "x: &a {tool_calls: 1}\n";
  const char* names = "abcdefghij";
  for (int level = 1; level < 10; ++level) {
    laughs += std::string("x") + names[level] + ": &" + names[level] + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", " : "") + "*" + names[level - 1];
    laughs += "]\n";
  }
  auto laughed = read_config_yaml("profiles:\n  p:\n    cadence:\n" + laughs);
  // Only the refusal and the shared time bound are checked here, not the message.
  ASSERT_FALSE(laughed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ConfigReader, AliasBombAtTheLargestLayerSizeIsRefused) {
  // A megabyte of aliases of one large profile would read as hundreds of millions of
  // entries; the expansion budget stops it after a bounded amount of work. The file holds
  // as many values as a document may, and comments fill it up to a layer's size.
  std::string large = "profiles:\n  p0: &p {disable: [";
  for (int i = 0; i < 30000; ++i) large += std::string(20, 'a') + ",";
  large += "a]}\n";
  for (int i = 1; i <= 17000; ++i) large += "  p" + std::to_string(i) + ": *p\n";
  while (large.size() < 1048000) large += "# " + std::string(70, ' ') + "\n";
  // Timing starts after the document is built, so only the read itself is measured against 20
  // seconds.
  const auto start = std::chrono::steady_clock::now();
  auto expanded = read_config_yaml(large);
  ASSERT_FALSE(expanded);
  EXPECT_EQ(expanded.error().rfind("repetition limit exceeded", 0), 0u) << expanded.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Only the absence of crashes and the one-line rule for errors are checked; whether a given input
// reads is not.
TEST(ConfigReader, NoInputCrashesTheReader) {
  // Junk, truncations and every kind of byte: each is read or refused with one line.
  std::string seed =
      "sections: [{name: a, file: b, refresh: {tool_calls: 1}}]\nprofiles: {p: &p {stop: {hold: h}}, q: *p}\n"
      "\t\"\\u0000\" \xc3\x28 \xff\x00 &x *x !tag | > ? : - [ ] { } # % @ `\n";
  // Every prefix of the seed, from empty to whole, is read, so each of its tokens gets cut at
  // every point.
  for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
    auto config = read_config_yaml(std::string_view(seed).substr(0, cut));
    if (!config) {
      EXPECT_EQ(config.error().find('\n'), std::string::npos) << config.error();
    }
  }
  // Each of the 256 byte values, NUL included, is placed inside a flow list and given to both
  // readers. The results are discarded because only finishing counts.
  for (int b = 0; b < 256; ++b) {
    const std::string text = "sections: [" + std::string(1, static_cast<char>(b)) + "]\n";
    (void)read_config_yaml(text);
    (void)read_handlers_yaml(text);
  }
  (void)read_config_yaml(std::string(1 << 20, 'a'));
}

// --- handlers.yml --------------------------------------------------------------------

TEST(HandlersReader, ReadsHandlersAndProfiles) {
  // One handler sets every Handler and When key. The profiles map holds a separate list of
  // handlers under each name.
  auto handlers = read_handlers_yaml(R"(handlers:
  - name: status
    events: [session_start, prompt]
    command: [git, status, --short]
    every: {prompts: 5}
    timeout_ms: 200
    max_bytes: 512
    when:
      file_exists: .git
      cwd_prefix: /home
      branch_prefix: feature/
      env: {CI: "", A: x}
    env_passthrough: [GOPATH]
    blocks: true
profiles:
  review:
    - {name: r, events: [stop], command: [check]}
  audit: []
)");
  ASSERT_TRUE(handlers) << handlers.error();
  Handler status;
  status.name = "status";
  status.events = {"session_start", "prompt"};
  status.command = {"git", "status", "--short"};
  status.every = Every{std::nullopt, 5};
  status.timeout_ms = 200;
  status.max_bytes = 512;
  // `env` is a sorted map, so A precedes CI, and CI's quoted empty text is kept as "".
  status.when = When{".git", "/home", "feature/", {{"A", "x"}, {"CI", ""}}};
  status.env_passthrough = {"GOPATH"};
  status.blocks = true;
  Handler review;
  review.name = "r";
  review.events = {"stop"};
  review.command = {"check"};
  // `audit: []` keeps its key with an empty list, and the map sorts audit before review.
  HandlersConfig expected{{status}, {{"audit", {}}, {"review", {review}}}};
  EXPECT_EQ(*handlers, expected);
}

// A handler's `every` may be left out, unlike a reminder's, and then reads as Every{}. timeout_ms
// and max_bytes stay absent.
TEST(HandlersReader, DefaultsAndWhen) {
  auto handlers = read_handlers_yaml(
      "handlers: [{name: h, events: [x], command: [y], when: {}}, "
      "{name: i, events: [x], command: [y], when: }]\n");
  ASSERT_TRUE(handlers) << handlers.error();
  const Handler& h = handlers->handlers[0];
  EXPECT_EQ(h.every, Every{});
  EXPECT_FALSE(h.timeout_ms);
  EXPECT_FALSE(h.max_bytes);
  EXPECT_FALSE(h.blocks);
  // `when: {}` is a present When with nothing set, while an empty `when:` value reads as absent.
  EXPECT_EQ(h.when, When{});
  EXPECT_FALSE(handlers->handlers[1].when);
  // A comment-only handlers document reads as an empty HandlersConfig.
  EXPECT_EQ(*read_handlers_yaml("# none\n"), HandlersConfig{});
}

// The errors follow the Config format. Here max_bytes is named usize and timeout_ms u64, and each
// profile's value must be a list of handlers.
TEST(HandlersReader, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"handler: []\n", "unknown field `handler`, expected `handlers` or `profiles`"},
      {"handlers: []\nhandler: []\n",
       "unknown field `handler`, expected `handlers` or `profiles` at line 2 column 1"},
      {"handlers:\n  -\n", "handlers[0]: missing field `name` at line 2 column 4"},
      {"handlers: [{name: h, command: [x]}]\n", "handlers[0]: missing field `events` at line 1 column 12"},
      {"handlers: [{name: h, events: [x], command: [x], every: ~}]\n",
       "handlers[0].every: invalid type: unit value, expected struct Every at line 1 column 56"},
      {"handlers: [{name: h, events: [x], command: [x], max_bytes: -5}]\n",
       "handlers[0].max_bytes: invalid type: integer `-5`, expected usize at line 1 column 60"},
      {"handlers: [{name: h, events: [x], command: [x], timeout_ms: '300'}]\n",
       "handlers[0].timeout_ms: invalid type: string \"300\", expected u64 at line 1 column 61"},
      {"handlers: [{name: h, events: [x], command: [x], when: {branch: main}}]\n",
       "handlers[0].when: unknown field `branch`, expected one of `file_exists`, `cwd_prefix`, "
       "`branch_prefix`, `env` at line 1 column 56"},
      {"handlers: [{name: h, events: [x], command: [x], when: {env: {A: [1]}}}]\n",
       "handlers[0].when.env.A: invalid type: sequence, expected a string at line 1 column 65"},
      {"handlers: [{name: h, events: [x], command: [x], blocks: 1}]\n",
       "handlers[0].blocks: invalid type: integer `1`, expected a boolean at line 1 column 57"},
      {"profiles: {review: [{name: r}]}\n", "profiles.review[0]: missing field `events` at line 1 column 21"},
      {"profiles: {review: {name: r}}\n",
       "profiles.review: invalid type: map, expected a sequence at line 1 column 20"},
  };
  // Unlike in expect_config_errors, ASSERT_FALSE here returns from the whole test on an unexpected
  // success.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto handlers = read_handlers_yaml(c.text);
    ASSERT_FALSE(handlers);
    EXPECT_EQ(handlers.error(), c.error);
  }
}

}  // namespace
}  // namespace vesk
