#include "memory/secrets.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <deque>
#include <mutex>
#include <memory>
#include <span>
#include <utility>

#include "base/text.h"

namespace dovrel {
namespace {

// How a match may turn out not to be a secret after all.
enum class Excuse {
  kNone,         // every match is a secret
  kReference,    // a value that points at a secret is not one
  kUrlPassword,  // as kReference, and the placeholder words of examples
  kNotGenerated,  // as kReference, and a value that does not look generated
};

// Where a match's span ends.
enum class Extent {
  kMatch,     // the match itself
  kKeyBlock,  // a private key's opening line: on to the block's closing line
};

struct PatternSpec {
  const char* label;
  // RE2 syntax. The first capturing group, when there is one, is the
  // secret itself; the rest is context (a key name, a word boundary).
  const char* pattern;
  Excuse excuse = Excuse::kNone;
  Extent extent = Extent::kMatch;
};

// Left and right context of a token: not glued to an ASCII letter or digit.
// An underscore or a hyphen does not protect a token ("tok_ghp_...",
// "KEY_AKIA..."), unlike RE2's \b, which treats "_" as a word character.
#define L_EDGE "(?:^|[^A-Za-z0-9])"
#define R_EDGE "(?:[^A-Za-z0-9]|\\z)"
// The separator of an assignment: ":", "=", ":=" or "=>", after an optional
// closing quote of a quoted key ("api_key": ..., 'token' => ...).
#define ASSIGN "[\"']?\\s*(?::=|=>|[:=])\\s*"

// Table order decides which label a refusal names: the original key and
// token patterns first, in their order; then the other published formats, so
// that a token is named by its vendor even inside an assignment; then URLs,
// headers and assignments, whose labels are generic, the original credential
// pattern first among the assignments.
constexpr PatternSpec kPatterns[] = {
    // The header line of a PEM private-key block, any algorithm.
    {"a private key", "(-----BEGIN [A-Z ]*PRIVATE KEY-----)", Excuse::kNone, Extent::kKeyBlock},
    // AWS long-term access key ids.
    {"an AWS access key id", L_EDGE "(AKIA[A-Z0-9]{16})" R_EDGE},
    // The "sk-" prefix most API vendors give their secret keys.
    {"an API secret key", L_EDGE "(sk-[A-Za-z0-9_-]{20,})"},
    // GitHub personal, OAuth, user-to-server, server-to-server and refresh
    // tokens.
    {"a GitHub token", L_EDGE "(gh[pousr]_[A-Za-z0-9]{20,})"},
    // Slack bot, app, user, refresh and config tokens.
    {"a Slack token", L_EDGE "(xox[baprs]-[A-Za-z0-9-]{10,})"},

    // Other private-key containers: PGP, SSH2 and PuTTY key files, age keys.
    {"a private key",
     "(-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|---- BEGIN SSH2 (?:ENCRYPTED )?PRIVATE KEY "
     "----|PuTTY-User-Key-File-[0-9]+: )",
     Excuse::kNone, Extent::kKeyBlock},
    {"a private key", L_EDGE "(AGE-SECRET-KEY-1[0-9A-Z]{58})" R_EDGE},
    // AWS temporary (session) access key ids.
    {"an AWS access key id", L_EDGE "(ASIA[A-Z0-9]{16})" R_EDGE},
    // GitHub fine-grained personal access tokens.
    {"a GitHub token", L_EDGE "(github_pat_[A-Za-z0-9_]{50,})"},
    // GitLab personal, deploy, runner, pipeline-trigger and OAuth tokens.
    {"a GitLab token", L_EDGE "(gl(?:pat|dt|rt|ptt|soat)-[A-Za-z0-9_-]{20,})"},
    {"an npm token", L_EDGE "(npm_[A-Za-z0-9]{36,})"},
    // Stripe secret and restricted keys (publishable pk_ keys are public).
    {"a Stripe key", L_EDGE "([sr]k_(?:live|test)_[A-Za-z0-9]{20,})"},
    {"a Google API key", L_EDGE "(AIza[0-9A-Za-z_-]{35})(?:[^0-9A-Za-z_-]|\\z)"},
    {"a Google OAuth secret", L_EDGE "(GOCSPX-[A-Za-z0-9_-]{28,})"},
    {"a Google OAuth token", L_EDGE "(ya29\\.[0-9A-Za-z_-]{30,})"},
    {"a PyPI token", L_EDGE "(pypi-AgEIcHlwaS5vcmc[A-Za-z0-9_-]{50,})"},
    {"a Hugging Face token", L_EDGE "(hf_[A-Za-z0-9]{34,})"},
    {"a SendGrid key", L_EDGE "(SG\\.[A-Za-z0-9_-]{22}\\.[A-Za-z0-9_-]{43})"},
    {"a Shopify token", L_EDGE "(shp(?:at|ss|ca|pa)_[a-fA-F0-9]{32})"},
    {"a DigitalOcean token", L_EDGE "(do[por]_v1_[a-f0-9]{64})"},
    {"a Vault token", L_EDGE "(hv[sbr]\\.[A-Za-z0-9_-]{24,})"},
    {"a Databricks token", L_EDGE "(dapi[a-f0-9]{32}(?:-[0-9]+)?)" R_EDGE},
    {"a Twilio key", L_EDGE "(SK[0-9a-f]{32})" R_EDGE},
    {"a Mailchimp key", L_EDGE "([0-9a-f]{32}-us[0-9]{1,2})" R_EDGE},
    {"an Atlassian token", L_EDGE "(ATATT3[A-Za-z0-9_=-]{50,})"},
    {"a Telegram bot token", L_EDGE "([0-9]{8,10}:AA[0-9A-Za-z_-]{33})(?:[^0-9A-Za-z_-]|\\z)"},
    // A JSON Web Token: a header and a payload that both open with the
    // base64url of '{"', and a signature.
    {"a JSON Web Token",
     L_EDGE "(eyJ[A-Za-z0-9_-]{8,}\\.eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,})"},
    // Incoming webhooks of Slack, Discord and Microsoft Teams: the URL is the
    // credential.
    {"a chat webhook",
     "(https://(?:hooks\\.slack\\.com/(?:services|workflows|triggers)/[A-Za-z0-9_/-]{20,}"
     "|(?:(?:ptb|canary)\\.)?discord(?:app)?\\.com/api/webhooks/[0-9]{5,}/[A-Za-z0-9_-]{20,}"
     "|[A-Za-z0-9-]+\\.webhook\\.office\\.com/webhookb2/[A-Za-z0-9@/_-]{20,}))"},
    // Azure storage and service-bus connection strings.
    {"a storage account key",
     "(?i)\\b(?:AccountKey|SharedAccessKey)\\s*=\\s*([A-Za-z0-9+/]{20,}={0,2})"},
    // The signature of a shared-access (SAS) URL.
    {"a shared access signature", "[?&]sig=([A-Za-z0-9%+/=_-]{20,})"},
    // scheme://user:password@host
    {"a password in a URL",
     "\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s:/?#@\"'<>]*:([^\\s/?#@\"'<>]+)@[A-Za-z0-9\\[]",
     Excuse::kUrlPassword},
    {"an authorization header",
     "(?i)\\b(?:proxy-)?authorization" ASSIGN
     "[\"']?(?:bearer|basic|token|bot|apikey|sso-key)\\s+([A-Za-z0-9._~+/=-]{12,})",
     Excuse::kReference},

    // An assignment to a credential-named key, any case. The keyword may
    // also follow an underscore (DB_PASSWORD=, SLACK_TOKEN=), where \b does
    // not hold, and may carry underscore-joined words ending in "_key"
    // (SECRET_KEY=, AWS_SECRET_ACCESS_KEY=), the usual shapes of a pasted
    // environment line. Any other suffix, such as a plural or "_file", is a
    // different key and does not fire.
    {"a credential",
     "(?i)(?:\\b|_)(?:password|passwd|secret|apikey|api_key|api-key|token)"
     "(?:(?:_[a-z0-9]+)*_key)?" ASSIGN "(\\S{8,})",
     Excuse::kReference},
    // Shorter password keys, only as the last word of a longer key (DB_PASS,
    // mysql_pwd), and the passphrase and credentials keys.
    {"a credential",
     "(?i)(?:_(?:pass|pwd)|(?:\\b|_)(?:passphrase|credentials?))" ASSIGN "(\\S{8,})",
     Excuse::kReference},
    // Environment variables, upper case by convention, whose name ends in a
    // credential word glued to the rest (PGPASSWORD, MYSQL_PWD, PASS,
    // RAILS_MASTER_KEY, APP_KEY).
    {"a credential",
     "\\b[A-Z0-9_]*(?:PASSWORD|PASSWD|PASS|PWD|PASSPHRASE|SECRET|TOKEN|APIKEY|API_KEY"
     "|(?:MASTER|SIGNING|ENCRYPTION|PRIVATE|ACCESS|APP|AUTH)_KEY)" ASSIGN "(\\S{8,})",
     Excuse::kReference},

    // A credential said in words: "the admin password is Tr0ub4dor&3x",
    // "aws secret is wJalr...". Prose says the same words about everything
    // else ("the password is documented in the runbook", "the token is valid
    // for a day"), so only a value that looks generated counts (see
    // LooksGenerated).
    {"a credential",
     "(?i)(?:\\b|_)(?:password|passwd|passphrase|secret|api[ _-]?key|token)(?:\\s+key)?"
     "\\s+(?:is|are|was)\\s*:?\\s+(\\S{8,})",
     Excuse::kNotGenerated},
    // A bare 256-bit key in hexadecimal after the words "private key"
    // (an Ethereum or other raw key), with or without "0x".
    {"a private key",
     "(?i)\\bprivate[ _-]key\\b[^\\n0-9a-f]{0,20}(?:0x)?([0-9a-f]{64})(?:[^0-9a-z]|\\z)"},
};

#undef L_EDGE
#undef R_EDGE
#undef ASSIGN

// From the end of a key block's opening line to the end of its closing
// line, or to the end of the text when the block is cut short: the key
// material between them is the secret.
constexpr char kKeyBlockEnd[] =
    "(?s:.*?)(?:-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|---- END SSH2 (?:ENCRYPTED "
    ")?PRIVATE "
    "KEY ----|Private-MAC: [0-9A-Fa-f]+|\\z)";

// One pattern, compiled on its first search: the combined set answers
// which patterns can match at all, and most texts need none of them (a
// command that shows one memory would otherwise compile every pattern).
class Pattern {
 public:
  Pattern(std::string name, const char* source, Excuse excused, Extent reach)
      : label(std::move(name)), excuse(excused), extent(reach), source_(source) {}

  const RE2& re() const {
    std::call_once(once_, [this] { re_ = std::make_unique<const RE2>(source_, Options()); });
    return *re_;
  }

  static RE2::Options Options() {
    RE2::Options options;
    options.set_log_errors(false);
    // Room for the combined automaton over large texts; the memory is only
    // taken as states are visited.
    options.set_max_mem(int64_t{64} << 20);
    return options;
  }

  const std::string label;
  const Excuse excuse;
  const Extent extent;

 private:
  const char* source_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<const RE2> re_;
};

class SecretTable {
 public:
  // Built on first use and only read afterwards (static initialisation is
  // thread-safe; RE2 and RE2::Set are safe for concurrent matching).
  static const SecretTable& Get() {
    static const auto* const table = new SecretTable;
    return *table;
  }

  const Pattern& at(size_t index) const { return patterns_[index]; }

  // The indices of the patterns that match somewhere in `text`, ascending:
  // one pass of the combined set. Should the set's automaton run out of
  // memory, every pattern is a candidate and is searched on its own.
  std::vector<size_t> Candidates(std::string_view text) const {
    std::vector<int> hits;
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    if (!set_.Match(re2::StringPiece(text.data(), text.size()), &hits, &info) &&
        info.kind != RE2::Set::kNoError) {
      std::vector<size_t> all(patterns_.size());
      for (size_t i = 0; i < all.size(); ++i) all[i] = i;
      return all;
    }
    std::vector<size_t> out(hits.begin(), hits.end());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Where a key block that opens at `from` ends.
  size_t KeyBlockEnd(std::string_view text, size_t from) const {
    re2::StringPiece rest;
    const re2::StringPiece whole(text.data(), text.size());
    if (!key_block_end_.re().Match(whole, from, whole.size(), RE2::ANCHOR_START, &rest, 1)) {
      return text.size();
    }
    return static_cast<size_t>(rest.data() - text.data()) + rest.size();
  }

 private:
  SecretTable() : set_(Pattern::Options(), RE2::UNANCHORED), key_block_end_("key block end", kKeyBlockEnd, Excuse::kNone, Extent::kMatch) {
    for (const PatternSpec& spec : kPatterns) {
      patterns_.emplace_back(spec.label, spec.pattern, spec.excuse, spec.extent);
      set_.Add(spec.pattern, nullptr);
    }
    set_.Compile();
  }

  std::deque<Pattern> patterns_;  // a deque: a Pattern never moves
  RE2::Set set_;
  Pattern key_block_end_;
};

// --- the pre-screen -----------------------------------------------------------

// Each pattern of the table cannot match without one of these texts: the
// literal prefixes of the published token formats, spelled as the patterns
// spell them (case matters there) ...
constexpr std::string_view kSecretMarks[] = {
    "-----BEGIN", "---- BEGIN SSH2", "PuTTY-User-Key-File-", "AGE-SECRET-KEY-1", "AKIA",
    "ASIA", "sk-", "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "xox", "github_pat_", "glpat-",
    "gldt-", "glrt-", "glptt-", "glsoat-", "npm_", "k_live_", "k_test_", "AIza", "GOCSPX-",
    "ya29.", "pypi-AgEIcHlwaS5vcmc", "hf_", "SG.", "shp", "_v1_", "hvs.", "hvb.", "hvr.",
    "dapi", "SK", "-us", "ATATT3", ":AA", "eyJ", "://", "sig=", "PASS", "PWD", "_KEY"};
// ... and, lower-cased, the key words of the patterns that match in any
// case. (Common words such as "pass" would let most text through: the
// marks above carry the upper-case environment names instead.)
constexpr std::string_view kSecretWords[] = {
    "passw",   "passphrase", "_pass",         "_pwd",       "secret",
    "token",   "apikey",     "api_key",       "api-key",    "api key",
    "credential", "authorization", "accountkey", "sharedaccesskey", "private key",
    "private_key", "private-key"};

// Matching in any case, RE2 also takes the long s (U+017F) for "s" and the
// Kelvin sign (U+212A) for "k"; a text holding either is left to the
// patterns.
constexpr std::string_view kFoldsToAscii[] = {"\xC5\xBF", "\xE2\x84\xAA"};

char AsciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The pre-screen's texts indexed by their first byte, so that one pass over
// a text tells whether any of them occurs in it: the screen runs on every
// text a memory stores, and a search per needle read each text sixty times.
class NeedleIndex {
 public:
  // Every text is at least two bytes long, so that its first two bytes say
  // where it may start.
  NeedleIndex() {
    for (std::string_view mark : kSecretMarks) AddMark(mark);
    for (std::string_view fold : kFoldsToAscii) AddMark(fold);
    for (std::string_view word : kSecretWords) {
      words_[Byte(word[0])].push_back(word);
      word_pairs_.set(Pair(word[0], word[1]));
    }
  }

  bool FoundIn(std::string_view text) const {
    for (size_t at = 0; at + 1 < text.size(); ++at) {
      const std::string_view rest = text.substr(at);
      if (mark_pairs_.test(Pair(text[at], text[at + 1]))) {
        for (std::string_view mark : marks_[Byte(text[at])]) {
          if (rest.starts_with(mark)) return true;
        }
      }
      const char first = AsciiLowerChar(text[at]);
      if (word_pairs_.test(Pair(first, AsciiLowerChar(text[at + 1])))) {
        for (std::string_view word : words_[Byte(first)]) {
          if (StartsWithLowered(rest, word)) return true;
        }
      }
    }
    return false;
  }

 private:
  static unsigned char Byte(char c) { return static_cast<unsigned char>(c); }
  static size_t Pair(char first, char second) { return size_t{Byte(first)} << 8 | Byte(second); }

  void AddMark(std::string_view mark) {
    marks_[Byte(mark[0])].push_back(mark);
    mark_pairs_.set(Pair(mark[0], mark[1]));
  }

  // Whether `text` starts with `word` once its ASCII letters are lowered.
  static bool StartsWithLowered(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (AsciiLowerChar(text[i]) != word[i]) return false;
    }
    return true;
  }

  // By first byte: the marks and folds as spelled, the words lower-cased.
  std::array<std::vector<std::string_view>, 256> marks_;
  std::array<std::vector<std::string_view>, 256> words_;
  // The first two bytes of every mark as spelled, and of every word
  // lower-cased: most places in a text start none, and are passed at once.
  std::bitset<1 << 16> mark_pairs_;
  std::bitset<1 << 16> word_pairs_;
};

// --- references ---------------------------------------------------------------

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsIdentChar(char c) { return IsUpper(c) || IsLower(c) || IsAsciiDigit(c) || c == '_'; }

char LowerAscii(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The value without the quotes around it and the comma or semicolon that
// ends a list item or a statement.
std::string_view Unquoted(std::string_view v) {
  if (!v.empty() && IsQuote(v.front())) {
    const char quote = v.front();
    v.remove_prefix(1);
    if (size_t close = v.rfind(quote); close != std::string_view::npos) v = v.substr(0, close);
  }
  while (!v.empty() && (v.back() == ',' || v.back() == ';')) v.remove_suffix(1);
  return v;
}

// $VAR, ${VAR}, $(command), %VAR%, {{ template }}, <placeholder>.
bool IsVariable(std::string_view v) {
  if (v.starts_with("${") || v.starts_with("$(") || v.starts_with("{{")) return true;
  if (v.size() >= 2 && v.front() == '<' && v.back() == '>') return true;
  if (v.size() >= 2 && v.front() == '$') {
    // A whole identifier, in one case: $DB_PASSWORD, $db_password. A mixed
    // case run with digits ("$uperS3cret") reads as a password.
    std::string_view name = v.substr(1);
    if (IsAsciiDigit(name.front())) return false;
    const bool upper = std::all_of(name.begin(), name.end(),
                                   [](char c) { return IsUpper(c) || IsAsciiDigit(c) || c == '_'; });
    const bool lower = std::all_of(name.begin(), name.end(),
                                   [](char c) { return IsLower(c) || IsAsciiDigit(c) || c == '_'; });
    return upper || lower;
  }
  if (v.size() >= 3 && v.front() == '%') {
    size_t close = v.find('%', 1);
    return close != std::string_view::npos && close > 1 &&
           std::all_of(v.begin() + 1, v.begin() + static_cast<std::ptrdiff_t>(close), IsIdentChar);
  }
  return false;
}

// vault://..., op://..., file:..., env:..., arn:...
bool IsPointer(std::string_view v) {
  for (std::string_view prefix : {"file:", "env:", "arn:"}) {
    if (StartsWithNoCase(v, prefix)) return true;
  }
  size_t i = 0;
  while (i < v.size() && (IsUpper(v[i]) || IsLower(v[i]) || IsAsciiDigit(v[i]) || v[i] == '+' ||
                          v[i] == '.' || v[i] == '-')) {
    ++i;
  }
  return i > 0 && !IsAsciiDigit(v.front()) && v.substr(i).starts_with("://");
}

// ~/..., ./..., ../..., C:\..., and an absolute path whose first element is
// a plain directory name (/etc/..., /run/secrets/..., /Users/...); a
// base64 value that happens to open with "/" has mixed case and digits in
// its first run.
bool IsPath(std::string_view v) {
  if (v.starts_with("~/") || v.starts_with("./") || v.starts_with("../")) return true;
  if (v.size() >= 3 && (IsUpper(v[0]) || IsLower(v[0])) && v[1] == ':' && v[2] == '\\') {
    return true;
  }
  if (v.size() < 2 || v[0] != '/' || !(IsUpper(v[1]) || IsLower(v[1]))) return false;
  size_t i = 2;
  while (i < v.size() &&
         (IsLower(v[i]) || IsAsciiDigit(v[i]) || v[i] == '.' || v[i] == '_' || v[i] == '-')) {
    ++i;
  }
  return i == v.size() || v[i] == '/';
}

// Code that reads the secret from the environment or a secret store.
bool IsCodeRead(std::string_view v) {
  for (std::string_view prefix :
       {"os.environ", "os.getenv(", "getenv(", "process.env.", "process.env[", "ENV[", "ENV.fetch(",
        "System.getenv(", "env(", "Deno.env.get(", "secrets."}) {
    if (v.starts_with(prefix)) return true;
  }
  return false;
}

// The name of an environment variable without its "$": DB_PASSWORD.
bool IsVariableName(std::string_view v) {
  if (v.empty() || !IsUpper(v.front()) || v.back() == '_') return false;
  bool underscore = false;
  for (char c : v) {
    if (c == '_') {
      underscore = true;
    } else if (!IsUpper(c) && !IsAsciiDigit(c)) {
      return false;
    }
  }
  return underscore;
}

// ********, xxxxxxxx, ••••••••: a value shown masked.
bool IsMask(std::string_view v) {
  if (v.empty()) return false;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '*' || c == 'x' || c == 'X' || c == '#' || c == '.' || c == '-' || c == '_') continue;
    if (v.substr(i).starts_with("\xE2\x80\xA2")) {  // U+2022 BULLET
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

// A pointer written as prose ("see the vault item", "stored in 1Password")
// needs no rule of its own: an assignment's value must open with eight
// characters that are not blank.
bool IsReference(std::string_view value) {
  const std::string_view v = Unquoted(value);
  if (v.starts_with("[redacted")) return true;  // shown before, stored again
  return IsVariable(v) || IsPointer(v) || IsPath(v) || IsCodeRead(v) || IsVariableName(v) ||
         IsMask(v);
}

// The placeholder of a connection-string example: user:password@host.
bool IsPlaceholderWord(std::string_view v) {
  for (std::string_view word : {"password", "pass", "passwd", "pwd", "secret"}) {
    if (v.size() == word.size() && StartsWithNoCase(v, word)) return true;
  }
  return false;
}

// Prose that says where a secret is rather than what it is ("token:
// documented in the runbook", "password: generated by the deploy job"). A
// value shorter than eight characters never counts as a secret, so "see"
// and "stored in" pass anyway; the longer words that open such a sentence
// are listed, and count only when the sentence goes on after them.
bool IsProsePointer(std::string_view value, std::string_view after) {
  static constexpr std::string_view kOpeners[] = {
      "accessible", "available", "configured",  "delivered",  "described", "distributed",
      "documented", "downloaded", "elsewhere",  "encrypted",  "explained", "generated",
      "injected",   "maintained", "mentioned",  "obtained",   "provided",  "provisioned",
      "published",  "referenced", "requested",  "retrieved",  "somewhere", "specified",
      "supplied"};
  const bool opener = std::ranges::any_of(kOpeners, [&](std::string_view word) {
    return value.size() == word.size() && StartsWithNoCase(value, word);
  });
  return opener && after.size() >= 2 && after[0] == ' ' && (IsLower(after[1]) || IsUpper(after[1]));
}

// Whether a value said in words looks machine-made rather than a word of
// the sentence: at least eight characters once the punctuation that ends a
// sentence is set aside, mixing three kinds of character (lower case, upper
// case, digits, others), or sixteen or more mixing digits with letters (a
// hexadecimal or base32 key). "documented", "24", "short-lived" and
// "2024-01-05" do not; "Tr0ub4dor&3x" and a 40-character AWS secret do.
bool LooksGenerated(std::string_view value) {
  std::string_view v = Unquoted(value);
  while (!v.empty() && (v.back() == '.' || v.back() == ',' || v.back() == ')' ||
                        v.back() == '!' || v.back() == '?' || v.back() == ':')) {
    v.remove_suffix(1);
  }
  if (v.size() < 8) return false;
  bool lower = false, upper = false, digit = false, other = false;
  for (char c : v) {
    lower |= IsLower(c);
    upper |= IsUpper(c);
    digit |= IsAsciiDigit(c);
    other |= !IsLower(c) && !IsUpper(c) && !IsAsciiDigit(c);
  }
  const int kinds = int{lower} + int{upper} + int{digit} + int{other};
  if (kinds >= 3) return true;
  return v.size() >= 16 && digit && (lower || upper) && !other;
}

bool Excused(Excuse excuse, std::string_view value, std::string_view after) {
  if (excuse == Excuse::kNone) return false;
  if (IsReference(value) || IsProsePointer(value, after)) return true;
  if (excuse == Excuse::kNotGenerated) return !LooksGenerated(value);
  return excuse == Excuse::kUrlPassword && IsPlaceholderWord(Unquoted(value));
}

// A value that opens with a quote runs on to its closing quote on the same
// line, blanks included: "correct horse battery staple" is one secret.
size_t QuotedEnd(std::string_view text, size_t begin, size_t end) {
  if (!IsQuote(text[begin])) return end;
  const char quote = text[begin];
  const std::string_view value = text.substr(begin + 1, end - begin - 1);
  if (value.find(quote) != std::string_view::npos) return end;
  const size_t close = text.find(quote, end);
  const size_t line_end = text.find('\n', end);
  if (close == std::string_view::npos || close > line_end) return end;
  return close + 1;
}

// --- matching -----------------------------------------------------------------

// Calls `visit(begin, end)` with the span of each secret `pattern` finds in
// `text`, in order, until `visit` returns false. Excused matches are passed
// over.
template <typename Visit>
void EachSecret(const Pattern& pattern, std::string_view text, Visit visit) {
  const re2::StringPiece whole(text.data(), text.size());
  const int groups = pattern.re().NumberOfCapturingGroups() >= 1 ? 2 : 1;
  std::array<re2::StringPiece, 2> found;
  size_t pos = 0;
  while (pos < text.size() &&
         pattern.re().Match(whole, pos, whole.size(), RE2::UNANCHORED, found.data(), groups)) {
    const re2::StringPiece secret = groups == 2 ? found[1] : found[0];
    const size_t begin = static_cast<size_t>(secret.data() - text.data());
    size_t end = begin + secret.size();
    if (pattern.excuse != Excuse::kNone) end = QuotedEnd(text, begin, end);
    if (!Excused(pattern.excuse, text.substr(begin, end - begin), text.substr(end)) &&
        !visit(begin, end)) {
      return;
    }
    // The next search may use this match's right context as its left one.
    pos = std::max(end, pos + 1);
  }
}

bool Matches(const Pattern& pattern, std::string_view text) {
  if (pattern.excuse == Excuse::kNone) return true;  // the set has seen it
  bool found = false;
  EachSecret(pattern, text, [&](size_t, size_t) {
    found = true;
    return false;
  });
  return found;
}

// Narrows a span that starts with a quote to what is inside the quotes, when
// only a comma, semicolon or closing bracket follows the closing quote:
// "password": "[redacted: a credential]", keeps its shape.
void NarrowToQuotes(std::string_view text, size_t& begin, size_t& end) {
  if (end - begin < 3 || !IsQuote(text[begin])) return;
  const std::string_view span = text.substr(begin, end - begin);
  const size_t close = span.rfind(text[begin]);
  if (close <= 1) return;
  const std::string_view tail = span.substr(close + 1);
  if (tail.find_first_not_of(",;)}]") != std::string_view::npos) return;
  end = begin + close;
  begin += 1;
}

struct FoundSecret {
  size_t begin;
  size_t end;
  size_t index;  // in the table
};

std::vector<FoundSecret> AllSecrets(std::string_view text) {
  if (!CouldHoldSecret(text)) return {};
  const SecretTable& table = SecretTable::Get();
  std::vector<FoundSecret> found;
  for (size_t index : table.Candidates(text)) {
    const Pattern& pattern = table.at(index);
    EachSecret(pattern, text, [&](size_t begin, size_t end) {
      if (pattern.extent == Extent::kKeyBlock) end = table.KeyBlockEnd(text, end);
      NarrowToQuotes(text, begin, end);
      found.push_back({begin, end, index});
      return true;
    });
  }
  std::sort(found.begin(), found.end(), [](const FoundSecret& a, const FoundSecret& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.index < b.index;
  });
  return found;
}

template <typename Texts>
std::string JoinLines(const Texts& texts) {
  std::string joined;
  bool first = true;
  for (std::string_view text : texts) {
    if (!first) joined += '\n';
    joined.append(text);
    first = false;
  }
  return joined;
}

std::string FirstLabel(std::string_view text) {
  std::vector<std::string> labels = ScanSecrets(text);
  return labels.empty() ? std::string() : labels.front();
}

}  // namespace

bool CouldHoldSecret(std::string_view text) {
  static const NeedleIndex index;
  return index.FoundIn(text);
}

std::vector<std::string> ScanSecrets(std::string_view text) {
  if (!CouldHoldSecret(text)) return {};
  const SecretTable& table = SecretTable::Get();
  std::vector<std::string> labels;
  for (size_t index : table.Candidates(text)) {
    const Pattern& pattern = table.at(index);
    if (std::find(labels.begin(), labels.end(), pattern.label) != labels.end()) continue;
    if (Matches(pattern, text)) labels.push_back(pattern.label);
  }
  return labels;
}

std::string FirstSecretLabel(std::initializer_list<std::string_view> texts) {
  return FirstLabel(JoinLines(texts));
}

std::string FirstSecretLabel(const std::vector<std::string>& texts) {
  return FirstLabel(JoinLines(texts));
}

std::vector<SecretSpan> FindSecrets(std::string_view text) {
  if (!CouldHoldSecret(text)) return {};
  const SecretTable& table = SecretTable::Get();
  std::vector<SecretSpan> spans;
  size_t index = 0;  // of the merged span's first-in-table pattern
  for (const FoundSecret& f : AllSecrets(text)) {
    if (!spans.empty() && f.begin < spans.back().end) {
      SecretSpan& last = spans.back();
      last.end = std::max(last.end, f.end);
      if (f.index < index) {
        index = f.index;
        last.label = table.at(index).label;
      }
      continue;
    }
    index = f.index;
    spans.push_back({f.begin, f.end, table.at(index).label});
  }
  return spans;
}

std::string RedactSecrets(std::string_view text) {
  const std::vector<SecretSpan> spans = FindSecrets(text);
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (const SecretSpan& span : spans) {
    out.append(text.substr(at, span.begin - at));
    out += "[redacted: " + span.label + "]";
    at = span.end;
  }
  out.append(text.substr(at));
  return out;
}

void RedactEach(std::initializer_list<std::string*> texts) {
  for (std::string* text : texts) {
    if (text != nullptr) *text = RedactSecrets(*text);
  }
}

}  // namespace dovrel
