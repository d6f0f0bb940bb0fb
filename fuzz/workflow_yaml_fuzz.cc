// The `github:` workflows of a vesk.yml: every problem opens with the workflow's name,
// and a workflow that passes validation renders a file that the YAML reader parses and
// that gives back exactly the declared values: name, events, branches, runner, and for
// every step its display name, action and inputs, or its command text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.h"
#include "platform/text.h"
#include "platform/yaml.h"
#include "require.h"
#include "workflow/workflow.h"

namespace {

class Reader {
 public:
  explicit Reader(const vesk::YamlDocument& document) : document_(document) {}

  const vesk::YamlNode& node(vesk::YamlNodeId id) const {
    const vesk::YamlNode& node = document_.node(id);
    require(node.kind != vesk::YamlNodeKind::Alias);
    return node;
  }
  std::string_view scalar(vesk::YamlNodeId id) const {
    const vesk::YamlNode& n = node(id);
    require(n.kind == vesk::YamlNodeKind::Scalar);
    return document_.value(n);
  }
  // The keys and values of a mapping, in order.
  std::vector<std::pair<std::string_view, vesk::YamlNodeId>> mapping(vesk::YamlNodeId id) const {
    const vesk::YamlNode& n = node(id);
    require(n.kind == vesk::YamlNodeKind::Mapping);
    std::vector<std::pair<std::string_view, vesk::YamlNodeId>> pairs;
    for (std::size_t i = 0; i + 1 < n.child_count; i += 2) {
      pairs.emplace_back(scalar(document_.child(n, i)), document_.child(n, i + 1));
    }
    return pairs;
  }
  std::vector<vesk::YamlNodeId> sequence(vesk::YamlNodeId id) const {
    const vesk::YamlNode& n = node(id);
    require(n.kind == vesk::YamlNodeKind::Sequence);
    std::vector<vesk::YamlNodeId> items;
    for (std::size_t i = 0; i < n.child_count; ++i) items.push_back(document_.child(n, i));
    return items;
  }
  // The value under `key`, which must be the pair at `index`.
  vesk::YamlNodeId at(vesk::YamlNodeId id, std::size_t index, std::string_view key) const {
    auto pairs = mapping(id);
    require(index < pairs.size());
    require(pairs[index].first == key);
    return pairs[index].second;
  }

 private:
  const vesk::YamlDocument& document_;
};

std::string_view event_name(std::string_view item) {
  if (item.starts_with("github:")) item.remove_prefix(7);
  return item;
}

// A run block holds the command text and one final line feed.
std::string run_text(const vesk::Workflow& workflow, const vesk::Step& step, const std::vector<vesk::GitHook>& git) {
  const std::vector<std::string>& words =
      step.use_git ? vesk::find_reused_git_entry(workflow, *step.use_git, git)->command : step.command;
  return vesk::shell_command_text(words) + "\n";
}

void check_rendering(const vesk::Workflow& workflow, const std::vector<vesk::GitHook>& git) {
  const std::string text = vesk::render_workflow(workflow, git);
  require(vesk::is_valid_utf8(text));
  require(text.starts_with(vesk::kGeneratedWorkflowHeader));
  auto document = vesk::parse_yaml_document(text);
  require(document.has_value());
  require(document->root().has_value());
  Reader read(*document);
  const vesk::YamlNodeId root = *document->root();
  require(read.mapping(root).size() == 3);
  require(read.scalar(read.at(root, 0, "name")) == workflow.name);

  auto events = read.mapping(read.at(root, 1, "on"));
  require(events.size() == workflow.on.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    std::string_view event = event_name(workflow.on[i]);
    require(events[i].first == event);
    if (!workflow.branches.empty() && (event == "push" || event == "pull_request")) {
      auto branches = read.sequence(read.at(events[i].second, 0, "branches"));
      require(branches.size() == workflow.branches.size());
      for (std::size_t b = 0; b < branches.size(); ++b) {
        require(read.scalar(branches[b]) == workflow.branches[b]);
        require(!workflow.branches[b].empty());  // GitHub's schema refuses an empty branch filter
      }
    } else {
      require(read.scalar(events[i].second).empty());
    }
  }

  auto jobs = read.mapping(read.at(root, 2, "jobs"));
  require(jobs.size() == 1 && jobs[0].first == workflow.name);
  const vesk::YamlNodeId job = jobs[0].second;
  require(read.mapping(job).size() == 2);
  require(read.scalar(read.at(job, 0, "runs-on")) == workflow.runs_on);
  auto steps = read.sequence(read.at(job, 1, "steps"));
  require(steps.size() == workflow.steps.size() + 1);
  require(read.scalar(read.at(steps[0], 0, "uses")) == "actions/checkout@v4");
  for (std::size_t i = 0; i < workflow.steps.size(); ++i) {
    const vesk::Step& step = workflow.steps[i];
    const vesk::YamlNodeId node = steps[i + 1];
    require(read.scalar(read.at(node, 0, "name")) == vesk::step_display_name(step));
    if (step.uses) {
      require(read.mapping(node).size() == (step.with.empty() ? 2u : 3u));
      require(read.scalar(read.at(node, 1, "uses")) == *step.uses);
      if (step.with.empty()) continue;
      std::map<std::string, std::string> with;
      for (const auto& [key, value] : read.mapping(read.at(node, 2, "with"))) {
        require(with.emplace(std::string(key), std::string(read.scalar(value))).second);
      }
      require(with == step.with);
    } else {
      require(read.mapping(node).size() == 2);
      require(read.scalar(read.at(node, 1, "run")) == run_text(workflow, step, git));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vesk::is_valid_utf8(text)) return 0;  // the loaders refuse such text before reading it
  auto config = vesk::read_config_yaml(text);
  if (!config) return 0;
  // The reader gives one layer; an odd-length name puts an entry in the user's layer, so
  // that reuse across layers is exercised too.
  for (vesk::GitHook& entry : config->git) entry.user_scoped = entry.name.size() % 2 == 1;
  for (vesk::Workflow& workflow : config->github) workflow.user_scoped = workflow.name.size() % 2 == 1;

  for (const vesk::Workflow& workflow : config->github) {
    // Every line names the workflow escaped, so that no name can act on the terminal.
    const std::string prefix = "workflow `" + vesk::escape_control_characters(workflow.name) + "`: ";
    const std::vector<std::string> problems = vesk::validate_workflow(workflow, config->git);
    for (const std::string& problem : problems) require(problem.starts_with(prefix));
    for (const std::string& warning : vesk::warn_workflow_expressions(workflow, config->git)) {
      require(warning.starts_with(prefix));
    }
    if (!problems.empty()) continue;
    // What validation passes, `init --github` writes: the name fits a filename.
    require(workflow.name.size() <= vesk::kMaxWorkflowNameBytes);
    check_rendering(workflow, config->git);
  }
  return 0;
}
