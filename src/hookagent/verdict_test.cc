/*
 * Runs a table of outputs against the verdict parse_agent_verdict should find. The cases cover
 * letter case, CRLF endings, where the marker sits, reasons with colons, later lines overriding
 * earlier ones, and multi-byte bytes around the marker.
 */
#include "hookagent/verdict.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(ParseAgentVerdict, Cases) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<AgentVerdict> verdict;
  };
  const AgentVerdict pass{true, ""};
  // The last three cases check byte handling. A marker followed by a continuation byte is no
  // verdict, and a multi-byte character as the word is none either. A multi-byte blank around the
  // word is trimmed like a space.
  const Case cases[] = {
      {"pass", "vesk-verdict: pass\n", pass},
      {"capitals, crlf, trailing text ignored", "notes\r\nVESK-VERDICT: PASS: fine\r\n", pass},
      {"indented marker is no verdict", "  VESK-VERDICT: PASS\n", std::nullopt},
      {"quoted marker is no verdict", "> vesk-verdict: pass\n", std::nullopt},
      {"fail keeps colons of the reason", "vesk-verdict: fail: bad: very bad \n",
       AgentVerdict{false, "bad: very bad"}},
      {"fail without tail", "vesk-verdict:fail", AgentVerdict{false, ""}},
      {"fail then pass admits", "vesk-verdict: fail: x\nvesk-verdict: pass\n", pass},
      {"another word leaves the earlier verdict", "vesk-verdict: pass\nvesk-verdict: maybe\n", pass},
      {"nothing", "all good\n", std::nullopt},
      {"short line", "vesk-verdict", std::nullopt},
      {"marker cut inside a character", "vesk-verdict\xC3\xA9 pass", std::nullopt},
      {"marker followed by a multi-byte character", "vesk-verdict:\xC3\xA9", std::nullopt},
      {"unicode blank around the word", "vesk-verdict:\xE3\x80\x80pass\xE3\x80\x80", pass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_agent_verdict(c.output), c.verdict);
  }
}

}  // namespace
}  // namespace vesk
