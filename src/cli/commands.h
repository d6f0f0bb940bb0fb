// Every command the dispatcher hands over to, each taking the arguments after its word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk {

using Args = std::vector<std::string>;

int run_hook_command(const Args& args);
int run_githook_command(const Args& args);
int run_remind_command(const Args& args);
int run_allow_command(const Args& args);
int run_status_command(const Args& args);
int run_init_command(const Args& args);
int run_check_command(const Args& args);
int run_doctor_command(const Args& args);
int run_trust_command(const Args& args);
int run_profile_command(const Args& args);
int run_agent_command(const Args& args);
int run_log_command(const Args& args);
int run_docs_command(const Args& args);
int run_ci_command(const Args& args);
int run_reviews_command(const Args& args);

// Prints the message through the error template and answers exit status 1.
int fail_command(std::string_view message);

}  // namespace vesk
