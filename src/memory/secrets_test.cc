#include "memory/secrets.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "secret_kinds.h"

namespace dovrel {
namespace {

using testkit::kApiKey;
using testkit::kAws;
using testkit::kCredential;
using testkit::kGitHub;
using testkit::kPrivateKey;
using testkit::kSlack;

const char kUrl[] = "a password in a URL";
const char kHeader[] = "an authorization header";
const char kWebhook[] = "a chat webhook";
const char kJwt[] = "a JSON Web Token";

// ---------------------------------------------------------------------------
// Formats: each pattern against a real-shaped example and its near misses.

struct FormatCase {
  std::string name;
  std::string text;
  std::vector<std::string> want;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SecretFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SecretFormatTest, Labels) {
  EXPECT_EQ(ScanSecrets(GetParam().text), GetParam().want) << GetParam().text;
}

const std::string k36 = "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zAb7c";  // 36 alphanumerics
const std::string kHex32 = "9f86d081884c7d659a2feaa0c55ad015";
const std::string kHex64 = kHex32 + "a3bf4f1b2b0b822cd15d6c15b0f00a08";

INSTANTIATE_TEST_SUITE_P(
    Secrets, SecretFormatTest,
    ::testing::Values(
        // Private keys beyond PEM's own header.
        FormatCase{"Pgp", "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQOYBF", {kPrivateKey}},
        FormatCase{"PgpPublic", "-----BEGIN PGP PUBLIC KEY BLOCK-----", {}},
        FormatCase{"Ssh2", "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", {kPrivateKey}},
        FormatCase{"Ssh2Public", "---- BEGIN SSH2 PUBLIC KEY ----", {}},
        FormatCase{"Putty", "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none", {kPrivateKey}},
        FormatCase{"Age", "AGE-SECRET-KEY-1" + std::string(58, 'Q'), {kPrivateKey}},
        FormatCase{
            "AgePublic", "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p", {}},
        // Temporary AWS key ids share the long-term label.
        FormatCase{"AwsTemporary", "ASIAY34FZKBOKMUTVV7A", {kAws}},
        FormatCase{"AwsTemporaryLong", "ASIAY34FZKBOKMUTVV7AB", {}},
        FormatCase{"AwsRoleIdIsNotAKey", "AROAY34FZKBOKMUTVV7AB", {}},
        // Tokens glued to a word by an underscore or hyphen still count; a
        // letter or digit before the prefix makes it part of another word.
        FormatCase{"GitHubAfterUnderscore", "tok_ghp_" + k36, {kGitHub}},
        FormatCase{"GitHubAfterHyphen", "x-ghp_" + k36, {kGitHub}},
        FormatCase{"GitHubAfterDigit", "9ghp_" + k36, {}},
        FormatCase{"AwsAfterUnderscore", "KEY_AKIAY34FZKBOKMUTVV7A", {kAws}},
        FormatCase{"GitHubFineGrained",
                   "github_pat_11ABCDEFG0" + k36.substr(0, 12) + "_" + k36 + k36.substr(0, 23),
                   {kGitHub}},
        FormatCase{"GitHubFineGrainedShort", "github_pat_11ABCDEFG0", {}},
        FormatCase{"GitLab", "glpat-xK3m9Qv7Lp2Zr8Tn4Wb1", {"a GitLab token"}},
        FormatCase{"GitLabShort", "glpat-xK3m9Qv7", {}},
        FormatCase{"Npm", "npm_" + k36, {"an npm token"}},
        FormatCase{"NpmConfigVariable", "npm_config_cache=/tmp/npm-cache", {}},
        FormatCase{"StripeLive", "sk_live_" + k36.substr(0, 24), {"a Stripe key"}},
        FormatCase{"StripeRestricted", "rk_live_" + k36.substr(0, 24), {"a Stripe key"}},
        FormatCase{"StripeTest", "sk_test_" + k36.substr(0, 24), {"a Stripe key"}},
        FormatCase{"StripePublishable", "pk_live_" + k36.substr(0, 24), {}},
        FormatCase{"Google", "AIzaSyD" + k36.substr(0, 32), {"a Google API key"}},
        FormatCase{"GoogleShort", "AIzaSyD" + k36.substr(0, 30), {}},
        FormatCase{"GoogleOAuthSecret", "GOCSPX-" + k36.substr(0, 28), {"a Google OAuth secret"}},
        FormatCase{"GoogleOAuthToken", "ya29.a0Af" + k36, {"a Google OAuth token"}},
        FormatCase{"PyPI", "pypi-AgEIcHlwaS5vcmc" + k36 + k36, {"a PyPI token"}},
        FormatCase{"HuggingFace",
                   "hf_" + std::string("AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEfGh"),
                   {"a Hugging Face token"}},
        FormatCase{"HuggingFaceFunction", "hf_hub_download(repo_id, filename)", {}},
        FormatCase{"SendGrid",
                   "SG." + k36.substr(0, 22) + "." + k36 + k36.substr(0, 7),
                   {"a SendGrid key"}},
        FormatCase{"Shopify", "shpat_" + kHex32, {"a Shopify token"}},
        FormatCase{"DigitalOcean", "dop_v1_" + kHex64, {"a DigitalOcean token"}},
        FormatCase{"Vault", "hvs.CAESI" + k36, {"a Vault token"}},
        FormatCase{"Databricks", "dapi" + kHex32, {"a Databricks token"}},
        FormatCase{"Twilio", "SK" + kHex32, {"a Twilio key"}},
        FormatCase{"TwilioAccountSidIsPublic", "AC" + kHex32, {}},
        FormatCase{"Mailchimp", kHex32 + "-us21", {"a Mailchimp key"}},
        FormatCase{"Atlassian", "ATATT3xFfGF0" + k36 + k36, {"an Atlassian token"}},
        FormatCase{"Telegram", "123456789:AA" + k36.substr(0, 33), {"a Telegram bot token"}},
        FormatCase{"TelegramClock", "12:34:56", {}},
        FormatCase{"Jwt",
                   "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
                   "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
                   {kJwt}},
        FormatCase{"JwtHeaderAlone", "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9", {}},
        // Webhook URLs carry their own credential.
        FormatCase{"SlackWebhook",
                   "https://hooks.slack.com/services/T024BE7LD/B08ABCD1234/" + k36.substr(0, 24),
                   {kWebhook}},
        FormatCase{"SlackHome", "https://hooks.slack.com/", {}},
        FormatCase{"DiscordWebhook",
                   "https://discord.com/api/webhooks/1234567890123456789/" + k36 + k36,
                   {kWebhook}},
        FormatCase{"TeamsWebhook",
                   "https://contoso.webhook.office.com/webhookb2/"
                   "0b7e4e1a-2f2c-4c53-9b5c-5d3ba4ec2c77@72f988bf-86f1-41af-91ab-2d7cd011db47/"
                   "IncomingWebhook/" +
                       kHex32,
                   {kWebhook}},
        // Connection strings and signed URLs.
        FormatCase{"AzureAccountKey",
                   "DefaultEndpointsProtocol=https;AccountName=prodlogs;AccountKey=" + k36 + k36 +
                       "==;EndpointSuffix=core.windows.net",
                   {"a storage account key"}},
        FormatCase{"AzureNoKey", "DefaultEndpointsProtocol=https;AccountName=prodlogs", {}},
        FormatCase{"SasSignature",
                   "https://acct.blob.core.windows.net/c/f.zip?sv=2022-11-02&sig=" + k36 + "%3D",
                   {"a shared access signature"}},
        // Credentials inside URLs.
        FormatCase{"UrlPassword", "postgres://app:Zq8vN2kLp4@db.internal:5432/app", {kUrl}},
        FormatCase{"UrlPasswordNoUser", "redis://:Zq8vN2kLp4@cache:6379/0", {kUrl}},
        FormatCase{"UrlUserOnly", "https://deploy@git.example.com/org/repo.git", {}},
        FormatCase{"UrlPort", "http://example.com:8080/health", {}},
        FormatCase{"UrlVariablePassword", "postgres://app:${DB_PASSWORD}@db:5432/app", {}},
        FormatCase{"UrlPlaceholderPassword", "postgres://user:password@localhost:5432/mydb", {}},
        FormatCase{"UrlMaskedPassword", "postgres://app:****@db:5432/app", {}},
        FormatCase{"ScpStyleGit", "git@github.com:org/repo.git", {}},
        // Headers.
        FormatCase{"Bearer", "Authorization: Bearer " + k36, {kHeader}},
        FormatCase{"BasicQuoted", "-H 'Authorization: Basic ZGVwbG95OlpxOHZOMmtMcDQ='", {kHeader}},
        FormatCase{"BearerVariable", "Authorization: Bearer $GITHUB_TOKEN", {}},
        FormatCase{"BearerPlaceholder", "Authorization: Bearer <token>", {}},
        FormatCase{"BearerPlaceholderName", "Authorization: Bearer YOUR_ACCESS_TOKEN", {}},
        FormatCase{"BearerProse", "Authorization: Bearer tokens expire hourly", {}},
        FormatCase{"XApiKey", "X-API-Key: " + kHex32, {kCredential}},
        FormatCase{"XApiKeyVariable", "X-API-Key: ${API_KEY}", {}},
        // Quoted keys, and the other assignment forms.
        FormatCase{"JsonApiKey", R"({"api_key": "Zq8vN2kLp4Wx"})", {kCredential}},
        FormatCase{"JsonPasswordNoSpace", R"({"password":"Zq8vN2kLp4Wx"})", {kCredential}},
        FormatCase{"JsonClientSecret", R"("client_secret": "Zq8vN2kLp4Wx",)", {kCredential}},
        FormatCase{"YamlQuoted", "token: 'Zq8vN2kLp4Wx'", {kCredential}},
        FormatCase{"PhpArrow", "'password' => 'Zq8vN2kLp4Wx'", {kCredential}},
        FormatCase{"GoShortAssign", "apiKey := \"Zq8vN2kLp4Wx\"", {kCredential}},
        FormatCase{"DbPass", "DB_PASS=Zq8vN2kLp4Wx", {kCredential}},
        FormatCase{"MysqlPwd", "mysql_pwd: Zq8vN2kLp4Wx", {kCredential}},
        FormatCase{"BarePwd", "PWD=Zq8vN2kLp4Wx", {kCredential}},
        FormatCase{"ShellPwdIsADirectory", "PWD=/home/dev/project", {}},
        FormatCase{"PgPassword", "export PGPASSWORD=Zq8vN2kLp4Wx", {kCredential}},
        FormatCase{"RailsMasterKey", "RAILS_MASTER_KEY=" + kHex32, {kCredential}},
        FormatCase{"LaravelAppKey", "APP_KEY=base64:Zq8vN2kLp4WxZq8vN2kLp4Wx=", {kCredential}},
        FormatCase{"PublishableKeyName", "STRIPE_PUBLISHABLE_KEY=pk_test_abcdefgh12345678", {}},
        FormatCase{"Passphrase", "passphrase = Zq8vN2kLp4Wx", {kCredential}},
        FormatCase{"BypassWord", "bypass: all_the_checks", {}},
        FormatCase{"CredentialHelper", "git config credential.helper=manager-core", {}},
        // Credentials said in words, and the prose and identifiers that
        // look like them.
        FormatCase{"AwsSecretInWords", "aws secret is wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                   {kCredential}},
        FormatCase{"AdminPasswordInWords", "the admin password is Tr0ub4dor&3x", {kCredential}},
        FormatCase{"ApiKeyInWordsHex", "The API key was " + kHex32 + ".", {kCredential}},
        FormatCase{"PrivateKeyHex", "private key 0x" + kHex64, {kPrivateKey}},
        FormatCase{"PrivateKeyHexAfterColon", "wallet private key: " + kHex64, {kPrivateKey}},
        FormatCase{"TokenExpires", "the token expires after 24 hours", {}},
        FormatCase{"TokenIsValid", "the token is valid for 24 hours", {}},
        FormatCase{"PasswordDocumented", "password is documented in the runbook", {}},
        FormatCase{"PasswordWasReset", "the password was reset on 2024-01-05", {}},
        FormatCase{"SecretIsShortLived", "the secret is short-lived by design", {}},
        FormatCase{"CommitHash", "fixed in commit 3f9a2c1d5e7b9f0a1c2d3e4f5a6b7c8d9e0f1a2b", {}},
        FormatCase{"Uuid", "session 123e4567-e89b-12d3-a456-426614174000 timed out", {}},
        FormatCase{"Sha256OfAFile", "sha256 of the release tarball: " + kHex64, {}},
        // A vendor token inside an assignment is named by its vendor.
        FormatCase{"VendorBeforeCredential",
                   "STRIPE_SECRET_KEY=sk_live_" + k36.substr(0, 24),
                   {"a Stripe key", kCredential}}),
    [](const auto& param_info) { return param_info.param.name; });

// ---------------------------------------------------------------------------
// The credential keyword passes a value that only points at a secret.

struct ReferenceCase {
  std::string text;
  bool secret;
};

TEST(SecretReferences, PointersPassValuesDoNot) {
  const ReferenceCase cases[] = {
      // Variables.
      {"PASSWORD=${DB_PASSWORD}", false},
      {"api_key: $API_KEY", false},
      {"password=$db_password", false},
      {"set TOKEN=%DEPLOY_TOKEN%", false},
      {"token: ${{ secrets.GITHUB_TOKEN }}", false},
      {"password: {{ .Values.dbPassword }}", false},
      {"password: <your-password-here>", false},
      {"token: $(gh auth token)", false},
      {"DB_PASSWORD: DB_PASSWORD_FROM_VAULT", false},
      // Secret-manager and file pointers.
      {"secret: vault://kv/prod/db-password", false},
      {"token: op://Private/deploy-bot/credential", false},
      {"password: file:/run/secrets/db", false},
      {"client_secret=arn:aws:secretsmanager:eu-west-1:123456789012:secret:prod/db", false},
      {"password: /run/secrets/db_password", false},
      {"password: ~/.config/app/password.txt", false},
      {"password: ../secrets/db.txt", false},
      {"password: C:\\secrets\\db.txt", false},
      // Code that reads it.
      {"api_key = os.environ[\"API_KEY\"]", false},
      {"token = process.env.DEPLOY_TOKEN", false},
      {"password = ENV.fetch(\"DB_PASSWORD\")", false},
      // Masked, shown before, or described.
      {"password: ********", false},
      {"password: \xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2", false},
      {"password: xxxxxxxxxx", false},
      {"password: [redacted: a credential]", false},
      {"token: stored in the password manager item 'deploy-bot'", false},
      {"secret: \"see the vault item db/prod\"", false},
      {"token: documented in the runbook", false},
      {"password: generated by the deploy job at release time", false},
      {"API_KEY=provisioned through terraform, never by hand", false},
      // Values stay refused.
      {"password: hunter2hunter2", true},
      {"password: abcdefgh", true},
      {"password: $uperS3cret!", true},
      {"password: 12345678", true},
      {"password: /K7MDENG/bPxRfiCYEXAMPLEKEY", true},  // base64 that opens with "/"
      {"token = 'Zq8vN2kLp4Wx' # see the vault", true},
      // An opening word with nothing after it, or glued to more, is a value.
      {"password: documented", true},
      {"password: generated-by-hand", true},
      {"password: Provided1 is it", true},
  };
  for (const ReferenceCase& c : cases) {
    EXPECT_EQ(!ScanSecrets(c.text).empty(), c.secret) << c.text;
  }
}

// ---------------------------------------------------------------------------
// The corpus: real public formats with generated values, written the way
// people paste them into notes; and innocent texts that look like them.

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string From(std::string_view alphabet, size_t n) {
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (size_t i = 0; i < n; ++i) out += alphabet[pick(rng_)];
    return out;
  }
  std::string Alnum(size_t n) { return From(kAlnum, n); }
  std::string Upper(size_t n) { return From("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", n); }
  std::string Hex(size_t n) { return From("0123456789abcdef", n); }
  std::string Url64(size_t n) { return From(std::string(kAlnum) + "_-", n); }
  std::string Base64(size_t n) { return From(std::string(kAlnum) + "+/", n); }
  std::string Digits(size_t n) { return From("0123456789", n); }
  std::string Uuid() {
    return Hex(8) + "-" + Hex(4) + "-4" + Hex(3) + "-a" + Hex(3) + "-" + Hex(12);
  }
  // A password as people choose them: words, digits and a mark (one that
  // needs no escaping inside a URL).
  std::string Password() {
    static const char* const kWords[] = {"Harbor", "maple", "Orbit", "tundra", "Quartz", "velvet"};
    std::uniform_int_distribution<size_t> word(0, 5);
    return std::string(kWords[word(rng_)]) + Digits(3) + From("!$&*+^", 1) + kWords[word(rng_)];
  }
  size_t Index(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

 private:
  static constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 rng_;
};

// A snippet as pasted, the secret value inside it, and the label a refusal
// must name.
struct Sample {
  std::string snippet;
  std::string value;
  std::string label;
};

using Format = std::function<Sample(Generator&)>;

std::string PemBlock(Generator& g, const std::string& kind, std::string& body) {
  body = g.Base64(64) + "\n" + g.Base64(64) + "\n" + g.Base64(40);
  return "-----BEGIN " + kind + "-----\n" + body + "\n-----END " + kind + "-----";
}

std::vector<Format> Formats() {
  return {
      [](Generator& g) {
        std::string body;
        std::string block = PemBlock(g, "RSA PRIVATE KEY", body);
        return Sample{block, body, kPrivateKey};
      },
      [](Generator& g) {
        std::string body;
        std::string block = PemBlock(g, "OPENSSH PRIVATE KEY", body);
        return Sample{block, body, kPrivateKey};
      },
      [](Generator& g) {
        std::string body;
        std::string block = PemBlock(g, "PRIVATE KEY", body);
        // As a service-account JSON file holds it: one line, escaped.
        std::string escaped = block;
        for (size_t at; (at = escaped.find('\n')) != std::string::npos;) {
          escaped.replace(at, 1, "\\n");
        }
        return Sample{"{\"type\": \"service_account\", \"private_key\": \"" + escaped + "\\n\"}",
                      body.substr(0, 64), kPrivateKey};
      },
      [](Generator& g) {
        std::string body;
        std::string block = PemBlock(g, "PGP PRIVATE KEY BLOCK", body);
        return Sample{block, body, kPrivateKey};
      },
      [](Generator& g) {
        std::string body = g.Base64(64);
        return Sample{"PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nPublic-Lines: 2\n" +
                          g.Base64(64) + "\nPrivate-Lines: 1\n" + body +
                          "\nPrivate-MAC: " + g.Hex(64),
                      body, kPrivateKey};
      },
      [](Generator& g) {
        std::string key = "AGE-SECRET-KEY-1" + g.Upper(58);
        return Sample{key, key, kPrivateKey};
      },
      [](Generator& g) {
        std::string id = "AKIA" + g.Upper(16);
        return Sample{"aws_access_key_id = " + id, id, kAws};
      },
      [](Generator& g) {
        std::string id = "ASIA" + g.Upper(16);
        return Sample{"the session key id " + id + " from sts", id, kAws};
      },
      [](Generator& g) {
        std::string key = g.Base64(40);
        return Sample{"aws_secret_access_key = " + key, key, kCredential};
      },
      [](Generator& g) {
        std::string key = "sk-proj-" + g.Url64(48);
        return Sample{"OPENAI_API_KEY=" + key, key, kApiKey};
      },
      [](Generator& g) {
        std::string key = "sk-ant-api03-" + g.Url64(93) + "AA";
        return Sample{"the anthropic key is " + key, key, kApiKey};
      },
      [](Generator& g) {
        const char* kinds[] = {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"};
        std::string token = kinds[g.Index(5)] + g.Alnum(36);
        return Sample{"GITHUB_TOKEN=" + token, token, kGitHub};
      },
      [](Generator& g) {
        std::string token = "tok_ghp_" + g.Alnum(36);
        return Sample{"renamed it to " + token, token, kGitHub};
      },
      [](Generator& g) {
        std::string token = "github_pat_11" + g.Upper(20) + "_" + g.Alnum(59);
        return Sample{"fine-grained PAT " + token, token, kGitHub};
      },
      [](Generator& g) {
        std::string token = "glpat-" + g.Url64(20);
        return Sample{"CI_JOB_PUSH " + token, token, "a GitLab token"};
      },
      [](Generator& g) {
        std::string token = "npm_" + g.Alnum(36);
        return Sample{"//registry.npmjs.org/:_authToken=" + token, token, "an npm token"};
      },
      [](Generator& g) {
        std::string token = "xoxb-" + g.Digits(12) + "-" + g.Digits(13) + "-" + g.Alnum(24);
        return Sample{"slack bot token " + token, token, kSlack};
      },
      [](Generator& g) {
        std::string url = "https://hooks.slack.com/services/T" + g.Upper(8) + "/B" + g.Upper(10) +
                          "/" + g.Alnum(24);
        return Sample{"alerts go to " + url, url, kWebhook};
      },
      [](Generator& g) {
        std::string url = "https://discord.com/api/webhooks/" + g.Digits(19) + "/" + g.Url64(68);
        return Sample{"DISCORD_WEBHOOK=" + url, url, kWebhook};
      },
      [](Generator& g) {
        std::string url = "https://contoso.webhook.office.com/webhookb2/" + g.Uuid() + "@" +
                          g.Uuid() + "/IncomingWebhook/" + g.Hex(32) + "/" + g.Uuid();
        return Sample{"Teams channel hook: " + url, url, kWebhook};
      },
      [](Generator& g) {
        const char* kinds[] = {"sk_live_", "rk_live_", "sk_test_"};
        std::string key = kinds[g.Index(3)] + g.Alnum(24);
        return Sample{"stripe key " + key, key, "a Stripe key"};
      },
      [](Generator& g) {
        std::string key = "AIza" + g.Url64(35);
        return Sample{"maps key=" + key + "&libraries=places", key, "a Google API key"};
      },
      [](Generator& g) {
        std::string key = "GOCSPX-" + g.Url64(28);
        return Sample{"oauth client secret " + key, key, "a Google OAuth secret"};
      },
      [](Generator& g) {
        std::string token = "ya29.a0" + g.Url64(120);
        return Sample{"curl -H \"X-Goog-Token: " + token + "\"", token, "a Google OAuth token"};
      },
      [](Generator& g) {
        std::string jwt =
            "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.eyJ" + g.Url64(90) + "." + g.Url64(86);
        return Sample{"session cookie " + jwt, jwt, kJwt};
      },
      [](Generator& g) {
        std::string password = g.Password();
        return Sample{"DATABASE_URL=postgres://app:" + password + "@db.internal:5432/app", password,
                      kUrl};
      },
      [](Generator& g) {
        std::string password = g.Alnum(16);
        return Sample{"mongodb+srv://svc-reader:" + password + "@cluster0.x1y2z.mongodb.net/prod",
                      password, kUrl};
      },
      [](Generator& g) {
        std::string token = g.Alnum(40);
        return Sample{"git clone https://x-access-token:" + token + "@github.com/org/repo.git",
                      token, kUrl};
      },
      [](Generator& g) {
        std::string token = g.Url64(40);
        return Sample{"curl -H \"Authorization: Bearer " + token + "\" https://api.example.com",
                      token, kHeader};
      },
      [](Generator& g) {
        std::string token = g.Base64(24) + "==";
        return Sample{"Authorization: Basic " + token, token, kHeader};
      },
      [](Generator& g) {
        std::string key = g.Hex(32);
        return Sample{"X-API-Key: " + key, key, kCredential};
      },
      [](Generator& g) {
        std::string key = g.Alnum(32);
        return Sample{"{\n  \"api_key\": \"" + key + "\",\n  \"region\": \"eu\"\n}", key,
                      kCredential};
      },
      [](Generator& g) {
        std::string password = g.Password();
        return Sample{"{\"user\":\"svc\",\"password\":\"" + password + "\"}", password,
                      kCredential};
      },
      [](Generator& g) {
        std::string token = g.Alnum(24);
        return Sample{"deploy:\n  token: '" + token + "'\n  region: eu", token, kCredential};
      },
      [](Generator& g) {
        std::string password = g.Password();
        return Sample{"DB_PASS=" + password, password, kCredential};
      },
      [](Generator& g) {
        std::string password = g.Password();
        return Sample{"export PGPASSWORD=" + password, password, kCredential};
      },
      [](Generator& g) {
        std::string password = g.Password();
        return Sample{"PWD=" + password, password, kCredential};
      },
      [](Generator& g) {
        std::string secret = g.Url64(40);
        return Sample{"client_secret=" + secret, secret, kCredential};
      },
      [](Generator& g) {
        std::string secret = "django-insecure-" + g.Url64(40);
        return Sample{"SECRET_KEY = '" + secret + "'", secret, kCredential};
      },
      [](Generator& g) {
        std::string key = g.Base64(86) + "==";
        return Sample{"DefaultEndpointsProtocol=https;AccountName=prodlogs;AccountKey=" + key +
                          ";EndpointSuffix=core.windows.net",
                      key, "a storage account key"};
      },
      [](Generator& g) {
        std::string sig = g.Alnum(43) + "%3D";
        return Sample{
            "https://prodlogs.blob.core.windows.net/backups/db.gz?sv=2022-11-02&sr=b&sig=" + sig,
            sig, "a shared access signature"};
      },
      [](Generator& g) {
        std::string key = "SG." + g.Url64(22) + "." + g.Url64(43);
        return Sample{"SENDGRID " + key, key, "a SendGrid key"};
      },
      [](Generator& g) {
        std::string token = "shpat_" + g.Hex(32);
        return Sample{"shopify admin token " + token, token, "a Shopify token"};
      },
      [](Generator& g) {
        std::string token =
            "hf_" + g.From("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 34);
        return Sample{"huggingface-cli login --token " + token, token, "a Hugging Face token"};
      },
      [](Generator& g) {
        std::string token = "pypi-AgEIcHlwaS5vcmc" + g.Url64(150);
        return Sample{"[pypi]\nusername = __token__\npassword = " + token, token, "a PyPI token"};
      },
      [](Generator& g) {
        std::string token = "dop_v1_" + g.Hex(64);
        return Sample{"doctl auth init -t " + token, token, "a DigitalOcean token"};
      },
      [](Generator& g) {
        std::string token = "hvs." + g.Url64(90);
        return Sample{"VAULT root " + token, token, "a Vault token"};
      },
      [](Generator& g) {
        std::string token = g.Digits(10) + ":AA" + g.Url64(33);
        return Sample{"telegram bot " + token, token, "a Telegram bot token"};
      },
      [](Generator& g) {
        std::string token = "dapi" + g.Hex(32);
        return Sample{"databricks " + token, token, "a Databricks token"};
      },
      [](Generator& g) {
        std::string key = "SK" + g.Hex(32);
        return Sample{"twilio api key " + key, key, "a Twilio key"};
      },
      [](Generator& g) {
        std::string key = g.Hex(32) + "-us" + g.Digits(2);
        return Sample{"mailchimp " + key, key, "a Mailchimp key"};
      },
      [](Generator& g) {
        std::string token = "ATATT3xFfGF0" + g.Url64(180);
        return Sample{"jira token " + token, token, "an Atlassian token"};
      },
      [](Generator& g) {
        std::string key = g.Hex(32);
        return Sample{"RAILS_MASTER_KEY=" + key, key, kCredential};
      },
  };
}

// Where the snippets go: prose as it is written in a memory or a log line.
const std::vector<std::string>& Prose() {
  static const std::vector<std::string> kProse = {
      "Rotated it today; the new one is {} and CI has it too.",
      "For local testing use this: {}\nIt expires at the end of the month.",
      "Paste into .env:\n\n{}\n\nthen restart the worker.",
      "```\n{}\n```",
      "Incident 2024-03-02: we found {} in the build log, revoked it within the hour.",
  };
  return kProse;
}

std::string Place(const std::string& prose, const std::string& snippet) {
  std::string text = prose;
  text.replace(text.find("{}"), 2, snippet);
  return text;
}

TEST(SecretCorpus, EveryGeneratedSecretIsRefusedAndRedacted) {
  Generator g(20240917);
  size_t total = 0;
  size_t let_through = 0;
  for (const Format& format : Formats()) {
    for (const std::string& prose : Prose()) {
      const Sample s = format(g);
      const std::string text = Place(prose, s.snippet);
      ++total;
      const std::vector<std::string> labels = ScanSecrets(text);
      if (labels.empty() || labels.front() != s.label) {
        ++let_through;
        ADD_FAILURE() << "want " << s.label << ", got "
                      << (labels.empty() ? "nothing" : labels.front()) << " in:\n"
                      << text;
        continue;
      }
      const std::string shown = RedactSecrets(text);
      EXPECT_EQ(shown.find(s.value), std::string::npos) << shown;
      EXPECT_NE(shown.find("[redacted: " + s.label + "]"), std::string::npos) << shown;
      EXPECT_TRUE(ScanSecrets(shown).empty()) << shown;
      EXPECT_EQ(RedactSecrets(shown), shown);
    }
  }
  EXPECT_GE(total, 250u);
  EXPECT_EQ(let_through, 0u);
}

std::vector<std::string> LookAlikes(Generator& g) {
  std::vector<std::string> texts = {
      // Pointers to secrets, which the refusal message asks for.
      "secret: vault://kv/prod/db-password",
      "token: stored in the password manager item 'deploy-bot'",
      "PASSWORD=${DB_PASSWORD}",
      "GITHUB_TOKEN: ${{ secrets.GITHUB_TOKEN }}",
      "the deploy key lives in 1Password (op://Infra/deploy-key/private key)",
      "api_key: op://Private/openai/credential",
      "password_file: /run/secrets/postgres_password",
      "credentials: ~/.aws/credentials (profile prod)",
      "set API_KEY=%OPENAI_API_KEY% before running the script",
      "DATABASE_URL=postgres://app:${DB_PASSWORD}@db.internal:5432/app",
      "Authorization: Bearer $TOKEN",
      "curl -H \"Authorization: Bearer $(gcloud auth print-access-token)\" https://x",
      "X-API-Key: <your key>",
      "token = os.environ[\"DEPLOY_TOKEN\"]",
      "const key = process.env.STRIPE_SECRET_KEY",
      "password: ********",
      "export PWD=/home/dev/projects/api",
      "secret: see the runbook, section 4",
      "token: documented in the runbook under deploy",
      "The staging password: generated by the bootstrap script, rotated weekly.",
      // Prose about tokens and passwords.
      "Rotate API tokens every 90 days; the password policy requires 12 characters.",
      "Tokens: 4096 max per request, so split long documents.",
      "max_tokens: 100000000",
      "The token bucket refills at 10 requests per second.",
      "password reset emails were delayed because of the SMTP relay",
      "Secret scanning is on for the org; pushes with keys are blocked.",
      "ghp_ prefixes mark classic personal tokens, github_pat_ the fine-grained ones.",
      "Use Bearer tokens for service calls, never Basic auth.",
      "token_count=12345678",
      "secret_santa: true",
      "kind: Secret\nmetadata:\n  name: db-credentials\ntype: Opaque",
      "secretName: tls-prod",
      "valueFrom:\n  secretKeyRef:\n    name: db\n    key: password",
      "public_key: ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGx7 dev@laptop",
      "-----BEGIN CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIE\n-----END CERTIFICATE-----",
      "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----",
      "STRIPE_PUBLISHABLE_KEY=pk_live_51HxYzAbCdEfGhIjKlMnOp",
      "The hf_hub_download helper caches into ~/.cache/huggingface.",
      "npm_config_registry=https://registry.npmjs.org/",
      "task-scheduler-2024-rewrite-plan-final-v2",
      "risk-assessment-document-for-the-q3-release",
      "see https://hooks.slack.com/ for how incoming webhooks work",
      "git@github.com:org/api.git",
      "https://deploy@git.example.com/org/repo.git",
      "ssh://git@github.com:22/org/repo.git",
      "http://[::1]:8080/health",
      "postgres://localhost:5432/app_dev",
      "postgres://user:password@localhost:5432/mydb is the example from the docs",
      "redis://cache.internal:6379/0",
      "meeting at 12:34:56, call +1 555 0100",
      "ping ops@example.com or @oncall",
      "bypass: all_the_flaky_checks",
      "git config --global credential.helper cache",
      "The access key id starts with AKIA for long-term keys and ASIA for temporary ones.",
      "AROAY34FZKBOKMUTVV7AB is the role id, not a key",
      "age1ql3z7hjy54pw3hyww5ayyfg7zqgvc7w3j2elw8zmrj2kg5sfn9aqmcac8p is the recipient",
      "version 2.14.3 (build 20240917.1)",
  };
  for (int i = 0; i < 15; ++i) {
    texts.push_back("fixed in commit " + g.Hex(40) + " (short " + g.Hex(7) + ")");
    texts.push_back("request id " + g.Uuid() + " failed with 502");
    texts.push_back("image digest sha256:" + g.Hex(64));
    texts.push_back("cache key: v1-deps-" + g.Hex(40) + "-linux");
    texts.push_back("integrity sha512-" + g.Base64(86) + "==");
    texts.push_back("etag \"" + g.Hex(32) + "\" and content-md5 " + g.Hex(32));
  }
  return texts;
}

TEST(SecretCorpus, NoLookAlikeIsRefusedOrChanged) {
  Generator g(7);
  std::vector<std::string> texts = LookAlikes(g);
  size_t refused = 0;
  for (const std::string& prose : {std::string("{}"), Prose().front()}) {
    for (const std::string& look : texts) {
      const std::string text = Place(prose, look);
      const std::vector<std::string> labels = ScanSecrets(text);
      if (!labels.empty()) {
        ++refused;
        ADD_FAILURE() << "refused as " << labels.front() << ":\n" << text;
      }
      EXPECT_EQ(RedactSecrets(text), text);
    }
  }
  EXPECT_GE(texts.size(), 140u);
  EXPECT_EQ(refused, 0u);
}

// ---------------------------------------------------------------------------
// The pre-screen: every table above runs through it, so a text it stopped
// wrongly would fail there. Here: it stops ordinary prose (which then costs
// no pattern compilation), and lets through the spellings only a pattern
// that ignores case would see.

TEST(SecretPreScreen, StopsProseAndPassesWhatOnlyACaselessPatternSees) {
  for (const char* prose :
       {"", "The deploy script passes the tests; run make check before pushing.",
        "Use the staging database for migrations, never production (see docs/db.md)."}) {
    EXPECT_FALSE(CouldHoldSecret(prose)) << prose;
    EXPECT_TRUE(ScanSecrets(prose).empty());
  }
  const struct {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"PASSWORD=Tr0ub4dor-3xQ9", {kCredential}},
      {"the Api Key is Zq8vN2kLp4WxT7", {kCredential}},
      // RE2 folds the long s into "s" when it ignores case.
      {"pa\xc5\xbf\xc5\xbfword: Tr0ub4dor-3xQ9", {kCredential}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(CouldHoldSecret(c.text)) << c.text;
    EXPECT_EQ(ScanSecrets(c.text), c.want) << c.text;
  }
}

// The screen reads each text once: a mark or word must be found wherever it
// stands, at the very start and end too, the words in any case and the
// marks only as spelled.
TEST(SecretPreScreen, FindsMarksAndWordsWhereverTheyStand) {
  const struct {
    std::string text;
    bool could;
  } cases[] = {
      {"AKIA", true},
      {"key AKIAIOSFODNN7EXAMPLE here", true},
      {"ends with ghp_", true},
      {"-----BEGIN at the start", true},
      {"mid PuTTY-User-Key-File- mid", true},
      {"TOKEN", true},
      {"the ToKeN rotates", true},
      {"ends with passw", true},
      {"db_Pass set", true},
      {"\xE2\x84\xAA at the start", true},
      {"akia in lower case", false},
      {"ends with pas", false},
      {"tok", false},
      {"a pass through", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CouldHoldSecret(c.text), c.could) << c.text;
}

// ---------------------------------------------------------------------------
// Redaction

TEST(RedactSecrets, KeepsWhatTheSecretIsAndItsSurroundings) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"password: hunter2hunter2", "password: [redacted: a credential]"},
      {R"({"api_key": "Zq8vN2kLp4Wx", "region": "eu"})",
       R"({"api_key": "[redacted: a credential]", "region": "eu"})"},
      // A quoted passphrase is hidden to its closing quote, blanks and all.
      {R"({"password": "correct horse battery staple"})",
       R"({"password": "[redacted: a credential]"})"},
      {"passphrase: 'Harbor482 maple tundra'\nnext: line",
       "passphrase: '[redacted: a credential]'\nnext: line"},
      // Without a closing quote on its line, the value ends at the blank.
      {"password: \"Harbor482 maple\nnext\"", "password: [redacted: a credential] maple\nnext\""},
      {"postgres://app:Zq8vN2kLp4@db:5432/app",
       "postgres://app:[redacted: a password in a URL]@db:5432/app"},
      {"renamed tok_ghp_" + k36 + " yesterday", "renamed tok_[redacted: a GitHub token] yesterday"},
      {"GITHUB_TOKEN=ghp_" + k36, "GITHUB_TOKEN=[redacted: a GitHub token]"},
      {"a AKIAY34FZKBOKMUTVV7A b ASIAY34FZKBOKMUTVV7A c",
       "a [redacted: an AWS access key id] b [redacted: an AWS access key id] c"},
      {"no secret here, only a token bucket", "no secret here, only a token bucket"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSecrets(c.text), c.want) << c.text;
}

TEST(RedactSecrets, KeyBlockIsHiddenToItsEndLineOrToTheEnd) {
  const std::string block =
      "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIBkg4LVWM9nuwNSk\n-----END EC PRIVATE KEY-----";
  EXPECT_EQ(RedactSecrets("key:\n" + block + "\nafter"), "key:\n[redacted: a private key]\nafter");
  // Cut short: everything after the opening line may be key material.
  EXPECT_EQ(RedactSecrets("key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7x"),
            "key:\n[redacted: a private key]");
  // Two blocks, each to its own end line.
  EXPECT_EQ(RedactSecrets(block + " and " + block),
            "[redacted: a private key] and [redacted: a private key]");
}

TEST(RedactSecrets, OverlappingFindsMergeUnderTheFirstLabelInTableOrder) {
  // The JWT is also the header's value, and the AWS key id is also the
  // credential's value: one span each, named by the more specific pattern.
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9Pl";
  EXPECT_EQ(RedactSecrets("Authorization: Bearer " + jwt),
            "Authorization: Bearer [redacted: a JSON Web Token]");
  EXPECT_EQ(RedactSecrets("aws_access_key=AKIAY34FZKBOKMUTVV7A"),
            "aws_access_key=[redacted: an AWS access key id]");
  std::vector<SecretSpan> spans = FindSecrets("token=AKIAY34FZKBOKMUTVV7A");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].begin, 6u);
  EXPECT_EQ(spans[0].end, 26u);
  EXPECT_EQ(spans[0].label, kAws);
}

TEST(RedactSecrets, ExcusedMatchesDoNotHideLaterSecrets) {
  // The first assignment points at a secret; the one after it is one.
  EXPECT_EQ(RedactSecrets("PASSWORD=${DB_PASSWORD}\nPASSWORD=hunter2hunter2"),
            "PASSWORD=${DB_PASSWORD}\nPASSWORD=[redacted: a credential]");
  EXPECT_EQ(ScanSecrets("PASSWORD=${DB_PASSWORD}\nPASSWORD=hunter2hunter2"),
            std::vector<std::string>{kCredential});
}

TEST(FirstSecretLabel, ScreensTheTextsJoined) {
  EXPECT_EQ(FirstSecretLabel({"a title", "body with ghp_" + k36}), kGitHub);
  EXPECT_EQ(FirstSecretLabel({"the db password", ": hunter2hunter2"}), kCredential);
  EXPECT_EQ(FirstSecretLabel(std::vector<std::string>{"plain", "texts"}), "");
  EXPECT_EQ(FirstSecretLabel({}), "");
}

TEST(RedactEach, RedactsInPlace) {
  std::string title = "deploy";
  std::string body = "token: Zq8vN2kLp4Wx";
  RedactEach({&title, &body, nullptr});
  EXPECT_EQ(title, "deploy");
  EXPECT_EQ(body, "token: [redacted: a credential]");
}

}  // namespace
}  // namespace dovrel
