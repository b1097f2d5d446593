#include "memory/guards.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/process.h"
#include "secret_kinds.h"
#include "support.h"

namespace dovrel {
namespace {

namespace fs = std::filesystem;
using testkit::kApiKey;
using testkit::kAws;
using testkit::kCredential;
using testkit::kGitHub;
using testkit::kPrivateKey;
using testkit::kSlack;
using testkit::Slurp;
using testkit::TempDir;
using testkit::WriteFile;

// Sets environment variables for one test and restores them afterwards.
class EnvScope {
 public:
  EnvScope() = default;
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Changes the working directory for one test and restores it afterwards.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;
  ~ScopedCwd() {
    std::error_code ignored;
    fs::current_path(old_, ignored);
  }

 private:
  fs::path old_;
};

std::string Canonical(const std::string& path) { return fs::canonical(path).string(); }

unsigned ModeBits(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// ---------------------------------------------------------------------------
// Secret patterns

struct ScanCase {
  std::string name;
  std::string text;
  std::vector<std::string> want;
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class GuardSecretsTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(GuardSecretsTest, Labels) {
  EXPECT_EQ(ScanSecrets(GetParam().text), GetParam().want) << GetParam().text;
}

// Twenty characters that every token pattern accepts after its prefix.
const std::string k20 = "abcdefghij0123456789";

INSTANTIATE_TEST_SUITE_P(
    Guard, GuardSecretsTest,
    ::testing::Values(
        ScanCase{"PlainText", "deploy with make release, see docs/ops.md", {}},
        ScanCase{"Empty", "", {}},
        // 1: PEM private-key headers.
        ScanCase{"PemRsa", "-----BEGIN RSA PRIVATE KEY-----\nMIIE", {kPrivateKey}},
        ScanCase{"PemBare", "x -----BEGIN PRIVATE KEY----- y", {kPrivateKey}},
        ScanCase{"PemOpenSsh", "-----BEGIN OPENSSH PRIVATE KEY-----", {kPrivateKey}},
        ScanCase{"PemEncrypted", "-----BEGIN ENCRYPTED PRIVATE KEY-----", {kPrivateKey}},
        ScanCase{"PemPublic", "-----BEGIN PUBLIC KEY-----", {}},
        ScanCase{"PemCertificate", "-----BEGIN CERTIFICATE-----", {}},
        ScanCase{"PemLowerAlgorithm", "-----BEGIN rsa PRIVATE KEY-----", {}},
        ScanCase{"PemFourHyphensAtEnd", "-----BEGIN RSA PRIVATE KEY----", {}},
        ScanCase{"PemNoSpaceAfterBegin", "-----BEGINPRIVATE KEY-----", {}},
        // 2: AWS access key ids: AKIA and exactly 16 upper-case letters or digits.
        ScanCase{"AwsKey", "AKIAIOSFODNN7EXAMPLE", {kAws}},
        ScanCase{"AwsKeyBetweenPunctuation", "id=AKIAIOSFODNN7EXAMPLE.", {kAws}},
        ScanCase{"AwsOneShort", "AKIAIOSFODNN7EXAMPL", {}},
        ScanCase{"AwsOneLong", "AKIAIOSFODNN7EXAMPLEX", {}},
        ScanCase{"AwsLowerCaseBody", "AKIAiosfodnn7example", {}},
        ScanCase{"AwsLowerCasePrefix", "akiaIOSFODNN7EXAMPLE", {}},
        ScanCase{"AwsGluedToWord", "xAKIAIOSFODNN7EXAMPLE", {}},
        // An underscore does not protect a key id (KEY_AKIA..., tok_ghp_...),
        // and temporary ids (ASIA) are key ids too.
        ScanCase{"AwsGluedToUnderscore", "KEY_AKIAIOSFODNN7EXAMPLE", {kAws}},
        ScanCase{"AwsTemporaryPrefix", "ASIAIOSFODNN7EXAMPLE", {kAws}},
        // 3: "sk-" and at least 20 of [A-Za-z0-9_-], no closing boundary.
        ScanCase{"SkKey", "sk-" + k20, {kApiKey}},
        ScanCase{"SkKeyUnderscoreHyphen", "key: sk-proj_AB-cd_EF-gh_IJ-kl", {kApiKey}},
        ScanCase{"SkKeyRunsOn", "sk-" + k20 + "+/=", {kApiKey}},
        ScanCase{"SkOneShort", "sk-abcdefghij012345678", {}},
        ScanCase{"SkUpperCase", "SK-" + k20, {}}, ScanCase{"SkGluedToWord", "disk-" + k20, {}},
        ScanCase{"SkUnderscoreNotHyphen", "sk_" + k20, {}},
        // 4: GitHub: gh, one of p o u s r, underscore, at least 20 alphanumerics.
        ScanCase{"GitHubPersonal", "ghp_" + k20, {kGitHub}},
        ScanCase{"GitHubOAuth", "gho_" + k20, {kGitHub}},
        ScanCase{"GitHubUser", "ghu_" + k20, {kGitHub}},
        ScanCase{"GitHubServer", "ghs_" + k20, {kGitHub}},
        ScanCase{"GitHubRefresh", "ghr_" + k20, {kGitHub}},
        ScanCase{"GitHubWrongType", "ghx_" + k20, {}},
        ScanCase{"GitHubOneShort", "ghp_abcdefghij012345678", {}},
        ScanCase{"GitHubUpperCase", "GHP_" + k20, {}},
        ScanCase{"GitHubGluedToWord", "xghp_" + k20, {}},
        ScanCase{"GitHubHyphenNotUnderscore", "ghp-" + k20, {}},
        ScanCase{"GitHubHyphenBreaksRun", "ghp_abcdefghij-0123456789", {}},
        // 5: Slack: xox, one of b a p r s, hyphen, at least 10 of [A-Za-z0-9-].
        ScanCase{"SlackBot", "xoxb-1234567890", {kSlack}},
        ScanCase{"SlackApp", "xoxa-1234567890", {kSlack}},
        ScanCase{"SlackUser", "xoxp-1234567890", {kSlack}},
        ScanCase{"SlackRefresh", "xoxr-1234567890", {kSlack}},
        ScanCase{"SlackConfig", "xoxs-1234567890", {kSlack}},
        ScanCase{"SlackHyphens", "xoxb-1234-5678-ab", {kSlack}},
        ScanCase{"SlackWrongType", "xoxc-1234567890", {}},
        ScanCase{"SlackOneShort", "xoxb-123456789", {}},
        ScanCase{"SlackUpperCase", "XOXB-1234567890", {}},
        ScanCase{"SlackGluedToWord", "axoxb-1234567890", {}},
        // 6: credential assignments, any case.
        ScanCase{"PasswordEightChars", "password: hunter22", {kCredential}},
        ScanCase{"PasswordSevenChars", "password: hunter2", {}},
        ScanCase{"PluralKeyword", "passwords=longvalue123", {}},
        ScanCase{"UpperApiKeySpaced", "API_KEY   =   abcdefgh", {kCredential}},
        ScanCase{"Passwd", "Passwd=abcdefgh", {kCredential}},
        ScanCase{"Secret", "secret:abcdefgh", {kCredential}},
        ScanCase{"Apikey", "ApiKey = abcdefgh", {kCredential}},
        ScanCase{"ApiHyphenKey", "api-key: abcdefgh", {kCredential}},
        ScanCase{"Token", "TOKEN=abcdefgh", {kCredential}},
        ScanCase{"SeparatorOnNextLine", "token\n= abcdefgh", {kCredential}},
        // Said in words, with a value that looks generated: caught too.
        ScanCase{"NoSeparator", "the password is hunter22hunter22", {kCredential}},
        ScanCase{"NoSeparatorPlainWord", "the password is documented in the runbook", {}},
        ScanCase{"WhiteSpaceInValue", "password: abc defgh", {}},
        ScanCase{"KeywordGluedToWord", "mytoken=abcdefgh12", {}},
        ScanCase{"UnderscorePassword", "DB_PASSWORD=hunter2hunter2", {kCredential}},
        ScanCase{"UnderscoreToken", "SLACK_TOKEN=abcdefgh1234", {kCredential}},
        ScanCase{"AwsSecretAccessKey",
                 "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                 {kCredential}},
        ScanCase{"SecretKey", "SECRET_KEY = django-insecure-abcdefgh", {kCredential}},
        ScanCase{"PointerToFile", "password_file=/run/secrets/db.txt", {}},
        ScanCase{"CountNotCredential", "token_count=12345678", {}},
        ScanCase{"UnderscoreSevenChars", "DB_PASSWORD=hunter2", {}},
        // Several patterns: each label once, in table order.
        ScanCase{"TwoKinds",
                 "password: hunter22hunter22\n-----BEGIN EC PRIVATE KEY-----",
                 {kPrivateKey, kCredential}},
        ScanCase{"TwoAwsKeys", "AKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLF", {kAws}},
        ScanCase{"SlackInCredential", "SLACK_TOKEN=xoxb-1234567890", {kSlack, kCredential}}),
    [](const auto& param_info) { return param_info.param.name; });

// ---------------------------------------------------------------------------
// GuardText

std::string Refusal(const std::string& label) {
  return "refusing to store what looks like " + label +
         ". The kestrin is plaintext SQLite: store a pointer (vault item, file path), not the "
         "value. Override with --allow-secret only if this is a false positive";
}

TEST(GuardText, FirstLabelInTableOrderNotTextOrder) {
  Status got = GuardText(
      AllowSecret::kNo, {"password: hunter22hunter22", "notes", "-----BEGIN RSA PRIVATE KEY-----"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), Refusal(kPrivateKey));
}

TEST(GuardText, TextsAreJoinedByLineFeeds) {
  // The keyword ends one text and the separator opens the next.
  Status got = GuardText(AllowSecret::kNo, {"the db password", ": abcdefghij"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), Refusal(kCredential));
}

TEST(GuardText, JoinSeparatesWords) {
  // The line feed puts "token" at a word boundary, and it splits a value
  // into two runs too short to count.
  EXPECT_FALSE(GuardText(AllowSecret::kNo, {"my", "token=abcdefgh"}));
  EXPECT_TRUE(GuardText(AllowSecret::kNo, {"password: abcd", "efgh"}));
}

TEST(GuardText, VectorFormAgreesWithListForm) {
  std::vector<std::string> texts = {"title", "deploy key sk-" + k20};
  Status got = GuardText(AllowSecret::kNo, texts);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), Refusal(kApiKey));
}

TEST(GuardText, NothingToScreenPasses) {
  EXPECT_TRUE(GuardText(AllowSecret::kNo, std::initializer_list<std::string_view>{}));
  EXPECT_TRUE(GuardText(AllowSecret::kNo, std::vector<std::string>{}));
  EXPECT_TRUE(GuardText(AllowSecret::kNo, {"", "", ""}));
  EXPECT_TRUE(GuardText(AllowSecret::kNo, {"a plain note", "another"}));
}

TEST(GuardText, AllowSecretAcceptsAnything) {
  EXPECT_TRUE(GuardText(AllowSecret::kYes, {"-----BEGIN RSA PRIVATE KEY-----"}));
  EXPECT_TRUE(GuardText(AllowSecret::kYes, std::vector<std::string>{"ghp_" + k20}));
}

// ---------------------------------------------------------------------------
// CheckToken

struct TokenCase {
  std::string name;
  std::string value;
  bool ok;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class GuardTokenTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(GuardTokenTest, Accepts) {
  EXPECT_EQ(CheckToken("scope", GetParam().value).has_value(), GetParam().ok)
      << "'" << GetParam().value << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Guard, GuardTokenTest,
    ::testing::Values(
        TokenCase{"SingleLetter", "a", true},  //
        TokenCase{"SingleDigit", "7", true}, TokenCase{"Forty", std::string(40, 'x'), true},
        TokenCase{"FortyOne", std::string(41, 'x'), false},
        TokenCase{"Nested", "channel:deploy:prod", true},
        TokenCase{"EveryAllowedMark", "a b.c_d:e-F9", true}, TokenCase{"Empty", "", false},  //
        TokenCase{"LeadingSpace", " a", false}, TokenCase{"LeadingDot", ".a", false},
        TokenCase{"LeadingUnderscore", "_a", false}, TokenCase{"LeadingColon", ":a", false},
        TokenCase{"LeadingHyphen", "-a", false}, TokenCase{"NonAsciiLetter", "caf\xc3\xa9", false},
        TokenCase{"NonAsciiFirst", "\xc3\xa9t\xc3\xa9", false},
        TokenCase{"Slash", "deploy/x", false}, TokenCase{"Bang", "Deploy!", false},
        TokenCase{"TrailingLineFeed", "deploy\n", false}, TokenCase{"Tab", "a\tb", false}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(GuardToken, MessageNamesWhatAndQuotesValue) {
  Status kind = CheckToken("kind", "Deploy!");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().message(),
            "invalid kind 'Deploy!': letters, digits, space and . _ : - only, 40 characters max");
  Status key = CheckToken("context key", "it's");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(),
            "invalid context key \"it's\": letters, digits, space and . _ : - only, 40 "
            "characters max");
}

TEST(GuardTitleText, OnlyPrintableOneLineTitlesPass) {
  using namespace std::string_literals;
  struct Case {
    std::string title;
    std::string refused_at;  // "" when the title passes
  } cases[] = {
      {"Plain title", ""},
      {"Tab\tseparated", ""},
      {"Caf\xc3\xa9 \xe2\x80\x94 na\xc3\xafve", ""},
      {"Nul\0inside"s, "U+0000 at byte 3"},
      {"Red \x1b[31m title", "U+001B at byte 4"},
      {"Two\nlines", "U+000A at byte 3"},
      {"Carriage\rreturn", "U+000D at byte 8"},
      {"Del\x7f", "U+007F at byte 3"},
      {"CSI \xc2\x9b"
       "2J",
       "U+009B at byte 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Status judged = CheckTitleText(c.title);
    if (c.refused_at.empty()) {
      EXPECT_TRUE(judged) << judged.error().message();
      continue;
    }
    ASSERT_FALSE(judged);
    EXPECT_EQ(judged.error().message(), "the title holds a control character (" + c.refused_at +
                                            "); a title is one line of printable text");
  }
}

// ---------------------------------------------------------------------------
// realpath

TEST(GuardRealpath, ResolvesLinksOfExistingPrefix) {
  TempDir dir;
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const std::string real = Canonical(dir / "real");
  WriteFile(dir / "real/there.txt", "x");
  EXPECT_EQ(realpath(dir / "link/there.txt"), real + "/there.txt");
  EXPECT_EQ(realpath(dir / "link/new.txt"), real + "/new.txt");
  EXPECT_EQ(realpath(dir / "link/not/yet/made.txt"), real + "/not/yet/made.txt");
  EXPECT_EQ(realpath(dir / "link"), real);
}

TEST(GuardRealpath, RelativeToCurrentDirectory) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  ScopedCwd cwd(dir.path());
  EXPECT_EQ(realpath("sub/../out.json"), Canonical(dir.path()) + "/out.json");
  EXPECT_EQ(realpath("."), Canonical(dir.path()));
}

TEST(GuardRealpath, FollowsDanglingLink) {
  // A file created through a dangling link lands at the link's target.
  TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere/dump.json", dir / "dump.json");
  fs::create_symlink("elsewhere/gone", dir / "rel");
  const std::string base = Canonical(dir.path());
  EXPECT_EQ(realpath(dir / "dump.json"), base + "/elsewhere/dump.json");
  EXPECT_EQ(realpath(dir / "rel/x.json"), base + "/elsewhere/gone/x.json");
}

TEST(GuardRealpath, LinkCycleFallsBackToAbsolutePath) {
  TempDir dir;
  fs::create_symlink(dir / "b", dir / "a");
  fs::create_symlink(dir / "a", dir / "b");
  EXPECT_EQ(realpath(dir / "a"), dir / "a");
  EXPECT_EQ(realpath(dir / "a/x"), dir / "a/x");
}

// ---------------------------------------------------------------------------
// GuardOutside

// A project at <tmp>/proj, a sibling <tmp>/proj2, and links that lead out of
// and into the project.
class GuardOutsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "proj/kestrin");
    fs::create_directories(tmp_ / "proj2");
    fs::create_directories(tmp_ / "outside");
    fs::create_directory_symlink(tmp_ / "outside", tmp_ / "proj/escape");
    fs::create_directory_symlink(tmp_ / "proj", tmp_ / "outside/into");
    fs::create_symlink(tmp_ / "outside/dump.json", tmp_ / "proj/dangling.json");
    env_.here = tmp_ / "proj/kestrin";
  }
  std::string Root() const { return Canonical(tmp_ / "proj"); }

  TempDir tmp_;
  Env env_;
};

TEST_F(GuardOutsideTest, Decides) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"proj", true},
      {"proj/", true},
      {"proj/export.json", true},
      {"proj/kestrin/export.json", true},
      {"proj/not/yet/made/export.json", true},
      {"outside/into/export.json", true},
      {"proj2/export.json", false},
      {"proj2", false},
      {"export.json", false},
      {"proj/../export.json", false},
      {"proj/escape/export.json", false},
      {"proj/dangling.json", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GuardOutside(env_, tmp_ / c.path, AllowOutside::kNo).has_value(), c.ok) << c.path;
  }
}

TEST_F(GuardOutsideTest, RootGivenThroughLink) {
  env_.here = tmp_ / "outside/into/kestrin";
  EXPECT_TRUE(GuardOutside(env_, tmp_ / "proj/export.json", AllowOutside::kNo));
  EXPECT_FALSE(GuardOutside(env_, tmp_ / "outside/export.json", AllowOutside::kNo));
}

TEST_F(GuardOutsideTest, MessageShowsGivenResolvedAndRoot) {
  const std::string given = tmp_ / "proj/escape/new/export.json";
  Status got = GuardOutside(env_, given, AllowOutside::kNo);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            given + " resolves to " + Canonical(tmp_ / "outside") +
                "/new/export.json, outside the project (" + Root() +
                ").\nThis writes every memory in cleartext. Choose a path inside the project, or "
                "pass --allow-outside if that is deliberate.");
}

TEST_F(GuardOutsideTest, AllowOutsideAccepts) {
  EXPECT_TRUE(GuardOutside(env_, tmp_ / "proj2/export.json", AllowOutside::kYes));
}

// ---------------------------------------------------------------------------
// gitWouldTrack and GuardPlaintextOut

void Git(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", dir};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessResult run = RunProcess(ProcessContext(), argv, std::chrono::seconds(10));
  ASSERT_TRUE(run.ok()) << "git " << args.front() << " failed";
}

// A real work tree whose .gitignore lists one file and one directory, and
// the name "--no-index", which git would read as an option if it were ever
// handed over bare.
class GuardGitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("GIT_CONFIG_NOSYSTEM", "1");
    repo_ = tmp_ / "repo";
    fs::create_directories(repo_ + "/sub");
    fs::create_directories(repo_ + "/ignored-dir");
    Git(repo_, {"init", "-q"});
    WriteFile(repo_ + "/.gitignore", "dump.json\nignored-dir/\n--no-index\n");
    fs::create_directories(tmp_ / "plain");
  }

  // True when `dir` lies in no git work tree, as a TempDir under /tmp should.
  static bool OutsideAnyRepo(const std::string& dir) {
    ProcessResult run =
        RunProcess(ProcessContext(), {"git", "-C", dir, "rev-parse", "--is-inside-work-tree"},
                   std::chrono::seconds(10));
    return run.started && !run.timed_out && run.exit_code != 0;
  }

  EnvScope env_;
  TempDir tmp_;
  std::string repo_;
};

TEST_F(GuardGitTest, Answers) {
  ASSERT_TRUE(OutsideAnyRepo(tmp_ / "plain")) << "the temporary directory lies in a work tree";
  struct Case {
    std::string path;
    GitAnswer want;
  };
  const Case cases[] = {
      {repo_ + "/export.json", GitAnswer::kYes},
      {repo_ + "/sub/export.json", GitAnswer::kYes},
      {repo_ + "/dump.json", GitAnswer::kNo},
      {repo_ + "/sub/dump.json", GitAnswer::kNo},
      {repo_ + "/ignored-dir/export.json", GitAnswer::kNo},
      {repo_ + "/--no-index", GitAnswer::kNo},
      {repo_ + "/.git/export.json", GitAnswer::kNo},  // inside .git, not a work tree
      {repo_ + "/missing-dir/export.json", GitAnswer::kUnknown},
      {tmp_ / "plain/export.json", GitAnswer::kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gitWouldTrack(ProcessContext(), c.path), c.want) << c.path;
  }
}

TEST_F(GuardGitTest, RelativePathIsNeverReadAsAnOption) {
  ScopedCwd cwd(repo_);
  EXPECT_EQ(gitWouldTrack(ProcessContext(), "--no-index"), GitAnswer::kNo);
  EXPECT_EQ(gitWouldTrack(ProcessContext(), "-q"), GitAnswer::kYes);
  EXPECT_EQ(gitWouldTrack(ProcessContext(), "sub/export.json"), GitAnswer::kYes);
}

TEST_F(GuardGitTest, TrackedPathIsRefused) {
  const std::string path = repo_ + "/export.json";
  Status got = GuardPlaintextOut(ProcessContext(), path, AllowTracked::kNo);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            path +
                " is inside a git repository and is not gitignored.\nA snapshot is every memory in "
                "cleartext. Add it to .gitignore first,\npick a path outside the repo, or pass "
                "--allow-tracked if you really\nintend to commit the contents of this kestrin.");
}

TEST_F(GuardGitTest, QuietAcceptance) {
  struct Case {
    std::string path;
    AllowTracked allow;
  };
  const Case cases[] = {
      {repo_ + "/dump.json", AllowTracked::kNo},
      {repo_ + "/export.json", AllowTracked::kYes},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    Status got = GuardPlaintextOut(ProcessContext(), c.path, c.allow);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(got) << c.path;
    EXPECT_EQ(err, "") << c.path;
  }
}

TEST_F(GuardGitTest, OutsideWorkTreeIsNotedAndAccepted) {
  if (!OutsideAnyRepo(tmp_ / "plain")) GTEST_SKIP() << "/tmp lies inside a git work tree";
  const std::string path = tmp_ / "plain/export.json";
  ::testing::internal::CaptureStderr();
  Status got = GuardPlaintextOut(ProcessContext(), path, AllowTracked::kNo);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(got);
  EXPECT_EQ(
      err, "[kestrin] note: cannot ask git about " + path + "; it is being written in cleartext\n");
}

TEST_F(GuardGitTest, MissingGitIsUnknown) {
  env_.Set("PATH", tmp_ / "plain");
  const std::string path = repo_ + "/export.json";
  EXPECT_EQ(gitWouldTrack(ProcessContext(), path), GitAnswer::kUnknown);
  ::testing::internal::CaptureStderr();
  Status got = GuardPlaintextOut(ProcessContext(), path, AllowTracked::kNo);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(got);
  EXPECT_EQ(
      err, "[kestrin] note: cannot ask git about " + path + "; it is being written in cleartext\n");
}

// A stand-in git on PATH, to steer outcomes real git does not produce on
// demand: a failing check-ignore, or a hang.
class FakeGit {
 public:
  FakeGit(EnvScope& env, const std::string& script) {
    const std::string path = dir_ / "git";
    WriteFile(path, "#!/bin/sh\n" + script);
    chmod(path.c_str(), 0755);
    env.Set("PATH", dir_.path());
  }

 private:
  TempDir dir_;
};

TEST_F(GuardGitTest, FailingCheckIgnoreMeansTracked) {
  FakeGit git(env_, "case \"$3\" in rev-parse) echo ' true '; exit 0;; esac\nexit 128\n");
  EXPECT_EQ(gitWouldTrack(ProcessContext(), repo_ + "/dump.json"), GitAnswer::kYes);
}

TEST_F(GuardGitTest, OtherAnswerThanTrueMeansNo) {
  FakeGit git(env_, "echo false\nexit 0\n");
  EXPECT_EQ(gitWouldTrack(ProcessContext(), repo_ + "/export.json"), GitAnswer::kNo);
}

TEST_F(GuardGitTest, HangingGitIsUnknownAfterTheLimit) {
  FakeGit git(env_, "exec /bin/sleep 30\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gitWouldTrack(ProcessContext(), repo_ + "/export.json"), GitAnswer::kUnknown);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// ---------------------------------------------------------------------------
// GuardOutfile

const char kMarker[] = "\"schema_version\"";

struct OutfileCase {
  std::string name;
  std::optional<std::string> content;  // nullopt: no file
  ForceOverwrite force;
  bool ok;
};

void PrintTo(const OutfileCase& c, std::ostream* os) { *os << c.name; }

class GuardOutfileTest : public ::testing::TestWithParam<OutfileCase> {};

TEST_P(GuardOutfileTest, Decides) {
  TempDir dir;
  const std::string path = dir / "out.json";
  if (GetParam().content) WriteFile(path, *GetParam().content);
  EXPECT_EQ(GuardOutfile(path, kMarker, GetParam().force).has_value(), GetParam().ok);
}

const std::string kPad(4096 - sizeof(kMarker) + 1, ' ');

INSTANTIATE_TEST_SUITE_P(
    Guard, GuardOutfileTest,
    ::testing::Values(
        OutfileCase{"Missing", std::nullopt, ForceOverwrite::kNo, true},
        OutfileCase{"Empty", "", ForceOverwrite::kNo, false},
        OutfileCase{"OurExport", "{\n  \"schema_version\": 12\n}\n", ForceOverwrite::kNo, true},
        OutfileCase{"Foreign", "my notes\n", ForceOverwrite::kNo, false},
        OutfileCase{"ForeignForced", "my notes\n", ForceOverwrite::kYes, true},
        // The marker's last byte is byte 4096.
        OutfileCase{"MarkerEndsAtLimit", kPad + kMarker, ForceOverwrite::kNo, true},
        // One byte further and it straddles the limit.
        OutfileCase{"MarkerStraddlesLimit", kPad + " " + kMarker, ForceOverwrite::kNo, false},
        OutfileCase{"MarkerAfterLimit", std::string(4096, 'x') + kMarker, ForceOverwrite::kNo,
                    false}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(GuardOutfile, Message) {
  TempDir dir;
  const std::string path = dir / "notes.md";
  WriteFile(path, "# my notes\n");
  Status got = GuardOutfile(path, "GENERATED BY `kestrin snapshot`", ForceOverwrite::kNo);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            path +
                " exists and was not generated by this command.\nRefusing to overwrite it. Pick "
                "another --out, or pass --force");
}

// ---------------------------------------------------------------------------
// WritePrivate

TEST(GuardWritePrivate, NewFileIsOwnerOnly) {
  TempDir dir;
  const std::string path = dir / "backup.json";
  ASSERT_TRUE(WritePrivate(path, "{}\n"));
  EXPECT_EQ(Slurp(path), "{}\n");
  EXPECT_EQ(ModeBits(path), 0600u);
}

TEST(GuardWritePrivate, ExistingWideFileIsNarrowedAndReplaced) {
  TempDir dir;
  const std::string path = dir / "export.json";
  WriteFile(path, std::string(10000, 'o'));
  chmod(path.c_str(), 0644);
  ASSERT_EQ(ModeBits(path), 0644u);
  ASSERT_TRUE(WritePrivate(path, "new"));
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_EQ(ModeBits(path), 0600u);
}

TEST(GuardWritePrivate, EmptyContentEmptiesTheFile) {
  TempDir dir;
  const std::string path = dir / "export.json";
  WriteFile(path, "old content");
  ASSERT_TRUE(WritePrivate(path, ""));
  EXPECT_EQ(Slurp(path), "");
  EXPECT_EQ(ModeBits(path), 0600u);
}

TEST(GuardWritePrivate, LargeContentArrivesWhole) {
  TempDir dir;
  const std::string path = dir / "big.json";
  std::string content;
  for (int i = 0; content.size() < (4u << 20); ++i) content += std::to_string(i) + "\n";
  ASSERT_TRUE(WritePrivate(path, content));
  EXPECT_EQ(Slurp(path), content);
}

TEST(GuardWritePrivate, MissingDirectoryIsTheOpenError) {
  TempDir dir;
  const std::string path = dir / "no/such/dir/out.json";
  Status got = WritePrivate(path, "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "open " + path + ": no such file or directory");
}

TEST(GuardWritePrivate, DirectoryIsTheOpenError) {
  TempDir dir;
  Status got = WritePrivate(dir.path(), "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "open " + dir.path() + ": is a directory");
}

}  // namespace
}  // namespace dovrel
