/*
 * Drives Registry against a real store in a temporary directory and checks four things after a
 * call: the returned message, the printed output, the bytes of kestrin.json and the configuration
 * held in memory. A test first calls OpenStore, optionally with a starting file, then Run, which
 * leaves the output in out_. Comparing file bytes as well as parsed values shows whether a refused
 * or listing call rewrote the file.
 */
#include "activity/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "support.h"

namespace dovrel {
namespace {

using testkit::Slurp;
using testkit::TempDir;
using testkit::WriteFile;

class RegistryTest : public ::testing::Test {
 protected:
  // Without config_json no file is written, so the store starts with no kestrin.json. It returns
  // void because ASSERT_TRUE leaves the function with a plain return.
  void OpenStore(const std::string& config_json = "") {
    std::filesystem::create_directories(home());
    if (!config_json.empty()) WriteFile(ConfigPath(), config_json);
    auto opened = Open(NewEnvFor(ctx_, home(), ""));
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }

  // Changing label_ gives a separate home under the same temporary directory, which ListText uses
  // to keep its cases apart.
  std::string home() const { return dir_ / (label_ + "/kestrin"); }
  std::string ConfigPath() const { return home() + "/kestrin.json"; }
  // Valid only after OpenStore has filled store_.
  Store& store() { return *store_; }

  // Runs Registry; the error message ("" on success), the output in out_.
  std::string Run(std::string_view sub, std::string_view name, std::string_view desc = "",
                  Declared which = Declared::kScopes, bool json = false) {
    // A fresh stream for each call keeps out_ to the output of the latest run, so an empty out_
    // proves that this call printed nothing.
    std::ostringstream out;
    Status status = Registry(store(), out, sub, name, desc, which, json);
    out_ = out.str();
    return status ? "" : status.error().message();
  }

  TempDir dir_;
  std::string label_ = "proj";
  std::string warnings_;
  // Declared after warnings_, whose address it takes, and before store_, so that members are built
  // in that order and the store is destroyed first.
  CallContext ctx_ = testkit::TestContext(&warnings_);
  std::optional<Store> store_;
  std::string out_;
};

TEST_F(RegistryTest, AddDeclaresAndSavesKeepingEveryOtherKey) {
  OpenStore(R"({"project": "app", "global": false, "context": {"lang": "go"},
               "hook_exclude": ["secret:*"], "kinds": {"deploy": "ships"}})");
  ASSERT_EQ(Run("add", "svc:*", "every service"), "");
  EXPECT_EQ(out_, "declared scope 'svc:*'\n");
  // The saved key order is not that of the input: kinds came last there and is written before
  // context. An explicit "global": false is kept too.
  EXPECT_EQ(Slurp(ConfigPath()),
            "{\n"
            "  \"project\": \"app\",\n"
            "  \"global\": false,\n"
            "  \"scopes\": {\n"
            "    \"svc:*\": \"every service\"\n"
            "  },\n"
            "  \"kinds\": {\n"
            "    \"deploy\": \"ships\"\n"
            "  },\n"
            "  \"context\": {\n"
            "    \"lang\": \"go\"\n"
            "  },\n"
            "  \"hook_exclude\": [\n"
            "    \"secret:*\"\n"
            "  ]\n"
            "}\n");
  // The store works on from what was saved.
  EXPECT_EQ(store().env.config, LoadConfig(ConfigPath()));
}

TEST_F(RegistryTest, AddAgainReplacesTheDescription) {
  OpenStore();
  ASSERT_EQ(Run("add", "infra", "hosts"), "");
  ASSERT_EQ(Run("add", "infra", "the hosts we run"), "");
  // An empty description is accepted and stored as "".
  ASSERT_EQ(Run("add", "bare", ""), "");
  EXPECT_EQ(store().env.config.scopes,
            (std::map<std::string, std::string>{{"bare", ""}, {"infra", "the hosts we run"}}));
  // Reads the file again, so that a change made only in memory would fail here.
  EXPECT_EQ(LoadConfig(ConfigPath()).scopes, store().env.config.scopes);
}

TEST_F(RegistryTest, KindsAndScopesAreSeparateMaps) {
  OpenStore();
  ASSERT_EQ(Run("add", "deploy", "ships", Declared::kKinds), "");
  EXPECT_EQ(out_, "declared kind 'deploy'\n");
  EXPECT_TRUE(store().env.config.scopes.empty());
  // The name exists as a kind, yet removing it as a scope fails, which shows that the lookup stays
  // within the chosen map.
  EXPECT_EQ(Run("rm", "deploy", "", Declared::kScopes), "scope 'deploy' is not declared");
  ASSERT_EQ(Run("rm", "deploy", "", Declared::kKinds), "");
  EXPECT_EQ(out_, "undeclared kind 'deploy'\n");
}

TEST_F(RegistryTest, RemovingTheLastDropsTheKey) {
  OpenStore(R"({"project": "app", "scopes": {"infra": "hosts", "web": "site"}})");
  ASSERT_EQ(Run("rm", "infra"), "");
  EXPECT_EQ(out_, "undeclared scope 'infra'\n");
  EXPECT_EQ(Slurp(ConfigPath()),
            "{\n  \"project\": \"app\",\n  \"scopes\": {\n    \"web\": \"site\"\n  }\n}\n");
  // The output and the file differ for an emptied map: the JSON reply still shows "scopes": {},
  // while the saved file loses the key altogether.
  ASSERT_EQ(Run("rm", "web", "", Declared::kScopes, true), "");
  EXPECT_TRUE(out_.starts_with("{\n  \"now\": ")) << out_;
  EXPECT_NE(out_.find("\"scopes\": {}"), std::string::npos) << out_;
  EXPECT_EQ(Slurp(ConfigPath()), "{\n  \"project\": \"app\"\n}\n");
}

// Covers both sides of Registry's checks. The name of 41 letters is one over the limit of 40, and
// "svc:x" is refused by rm although the declared pattern "svc:*" would match it, because rm
// compares names literally.
TEST_F(RegistryTest, RefusalsChangeNothing) {
  const std::string kTail = ": letters, digits, space and . _ : - only, 40 characters max";
  struct Case {
    std::string sub, name;
    Declared which;
    std::string message;
  } cases[] = {
      {"add", "*", Declared::kScopes, "'*' matches every scope and would disable the check"},
      {"add", "**", Declared::kKinds, "'**' matches every kind and would disable the check"},
      {"add", " * ", Declared::kScopes, "' * ' matches every scope and would disable the check"},
      // The token check sees the pattern with its wildcards read as "x".
      {"add", "deploy/*", Declared::kScopes, "invalid scope 'deploy/x'" + kTail},
      {"add", "", Declared::kKinds, "invalid kind ''" + kTail},
      {"add", "-x", Declared::kKinds, "invalid kind '-x'" + kTail},
      {"add", std::string(41, 's'), Declared::kScopes,
       "invalid scope '" + std::string(41, 's') + "'" + kTail},
      {"rm", "nothing", Declared::kScopes, "scope 'nothing' is not declared"},
      {"rm", "svc:x", Declared::kScopes, "scope 'svc:x' is not declared"},
      {"rm", "deploy", Declared::kKinds, "kind 'deploy' is not declared"},
  };
  // Deliberately not in the layout SaveConfig writes, so a rewrite shows.
  const std::string kConfig = R"({"scopes":{"svc:*":"services"},"project":"app"})";
  // One store serves all the cases, so each comparison with `before` would also show a change left
  // behind by an earlier case.
  OpenStore(kConfig);
  Config before = store().env.config;
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.sub, c.name, "desc", c.which), c.message) << c.sub << " " << c.name;
    EXPECT_EQ(out_, "");
    EXPECT_EQ(Slurp(ConfigPath()), kConfig);
    EXPECT_EQ(store().env.config, before);
  }
}

TEST_F(RegistryTest, UnwritableConfigIsReportedAndKept) {
  // The comma before the brace and the unclosed outer object make this invalid JSON. Opening the
  // store still succeeds, with no scopes; the add is refused when the configuration is saved,
  // which keeps the user's text from being overwritten.
  const std::string kBroken = "{\"scopes\": {\"infra\": \"hosts\",}";
  OpenStore(kBroken);
  std::string message = Run("add", "web", "site");
  EXPECT_TRUE(message.starts_with("kestrin.json is not valid JSON: fix it by hand first"))
      << message;
  EXPECT_EQ(out_, "");
  EXPECT_EQ(Slurp(ConfigPath()), kBroken);
  EXPECT_TRUE(store().env.config.scopes.empty());
}

// In the sorted case "Infra" comes first because capitals precede small letters in byte order.
// "café" is 5 bytes but 4 characters, so it gets 20 spaces of padding plus the separating one.
TEST_F(RegistryTest, ListText) {
  struct Case {
    const char* config;
    Declared which;
    std::string text;
  } cases[] = {
      {"", Declared::kKinds, "(no kinds declared in kestrin.json)\n"},
      {"", Declared::kScopes, "(no scopes declared in kestrin.json)\n"},
      {R"({"kinds": {"deploy": "ships"}})", Declared::kScopes,
       "(no scopes declared in kestrin.json)\n"},
      // Byte order; the name column is 24 characters, counted as characters.
      {R"({"scopes": {"web": "site", "Infra": "", "café": "menu",
                      "a-name-longer-than-the-column": "wide"}})",
       Declared::kScopes,
       "  Infra                    \n"
       "  a-name-longer-than-the-column wide\n"
       "  café                     menu\n"
       "  web                      site\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The old store is closed before label_ moves home() to a new directory; otherwise a case
    // without a config could find the file of the case before it.
    store_.reset();
    label_ = "proj" + std::to_string(i);
    OpenStore(c.config);
    // Whatever word follows, listing is all that happens.
    EXPECT_EQ(Run("list", "ignored", "desc", c.which), "");
    EXPECT_EQ(out_, c.text) << c.config;
    EXPECT_EQ(Slurp(ConfigPath()), c.config);
    // The text comparison cannot tell a missing file from an empty one, so this checks that
    // listing did not create kestrin.json for the cases that started without it.
    EXPECT_EQ(std::filesystem::exists(ConfigPath()), *c.config != '\0');
  }
}

TEST_F(RegistryTest, ListJson) {
  OpenStore(R"({"scopes": {"infra": "hosts"}})");
  ASSERT_EQ(Run("list", "", "", Declared::kKinds, true), "");
  nlohmann::json kinds = nlohmann::json::parse(out_);
  // The three keys are the requested map, now and now_epoch; the declared scope must not show up
  // in a listing of kinds.
  EXPECT_EQ(kinds.size(), 3u) << out_;
  EXPECT_EQ(kinds["kinds"], nlohmann::json::object());
  EXPECT_TRUE(kinds["now"].is_string());
  EXPECT_TRUE(kinds["now_epoch"].is_number_integer());

  ASSERT_EQ(Run("list", "", "", Declared::kScopes, true), "");
  nlohmann::json scopes = nlohmann::json::parse(out_);
  EXPECT_EQ(scopes["scopes"], nlohmann::json({{"infra", "hosts"}}));
}

}  // namespace
}  // namespace dovrel
