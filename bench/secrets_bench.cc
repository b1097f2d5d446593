// Times the secret screen over a 100 KB body of realistic developer notes
// (prose, config lines that point at secrets, code, hashes), beside a floor
// measured in the same run: one RE2 pass over the same body of a single
// pattern that matches nowhere in it and that its automaton must read byte
// by byte (the original case-insensitive credential keywords before a value
// longer than any in the body; a literal would be skipped to with memchr),
// the least a regular-expression screen of the body can cost. Also
// shown: the six original patterns run one after another, as the screen once
// did.
//
//   bench/secrets.sh        (builds build/normal and runs this)
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "memory/secrets.h"

namespace {

constexpr size_t kBodyBytes = 100 * 1024;
constexpr int kRuns = 400;

// Paragraphs of the kind a project's memories hold; "{n}" becomes a counter
// so that no two are alike.
const char* const kParagraphs[] = {
    "Deploy {n}: the staging cluster runs on three nodes behind the load balancer. Tokens for "
    "the service accounts are rotated every 90 days and the password policy asks for at least "
    "twelve characters; see the runbook for who holds the vault keys.\n\n",
    "Config for worker {n}:\n  DATABASE_URL=postgres://app:${DB_PASSWORD}@db.internal:5432/app\n"
    "  password_file: /run/secrets/postgres_password\n  token: ${{ secrets.DEPLOY_TOKEN }}\n"
    "  api_key = os.environ[\"API_KEY\"]\n  secret: vault://kv/prod/worker-{n}\n\n",
    "```python\ndef retry_{n}(fn, attempts=3):\n    for i in range(attempts):\n        try:\n"
    "            return fn()\n        except TimeoutError:\n            sleep(2 ** i)\n"
    "    raise RuntimeError('gave up after %d attempts' % attempts)\n```\n\n",
    "Fixed in commit 3f2a9c1e5b7d4f6a8c0e2b4d6f8a0c2e4b6d8f0a ({n}); request id "
    "6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f failed with 502, image digest "
    "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08.\n\n",
    "Meeting notes {n}: Anna will move the cron jobs to the new scheduler; the cache key is "
    "v1-deps-linux-{n} and the integrity hash of the lock file changed. Authorization: Bearer "
    "$TOKEN works for the health endpoint, nothing else.\n\n",
};

// Secrets the redaction body carries, one every ~10 KB.
const char* const kSecrets[] = {
    "GITHUB_TOKEN=ghp_Q7mK2vX9pL4sT8wZ1nB6cF3hJ5dR0yA2eG7k\n",
    "password: Harbor482!maple\n",
    "postgres://app:Zq8vN2kLp4Wx@db.internal/app\n",
    "AKIAY34FZKBOKMUTVV7A\n",
    "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7xQk3vR9mZpL2sT8wZ1nB6cF3\n"
    "-----END RSA PRIVATE KEY-----\n",
};

std::string Body(bool with_secrets) {
  std::string body;
  size_t n = 0;
  while (body.size() < kBodyBytes) {
    std::string p = kParagraphs[n % std::size(kParagraphs)];
    for (size_t at; (at = p.find("{n}")) != std::string::npos;) p.replace(at, 3, std::to_string(n));
    body += p;
    if (with_secrets && n % 20 == 19) body += kSecrets[(n / 20) % std::size(kSecrets)];
    ++n;
  }
  body.resize(kBodyBytes);
  return body;
}

struct Timing {
  double median_us;
  double p90_us;
};

Timing Time(const std::function<void()>& op) {
  for (int i = 0; i < 20; ++i) op();  // warm: tables built, automata grown
  std::vector<double> us;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    op();
    const auto stop = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

volatile size_t sink = 0;  // keeps the work from being optimised away
void Keep(size_t value) { sink = sink + value; }

}  // namespace

int main() {
  const std::string clean = Body(false);
  const std::string dirty = Body(true);
  if (!dovrel::ScanSecrets(clean).empty() || dovrel::ScanSecrets(dirty).empty()) {
    std::fprintf(stderr, "bench bodies are not what they claim to be\n");
    return 1;
  }

  std::vector<std::unique_ptr<RE2>> six;
  for (const char* p : {R"(-----BEGIN [A-Z ]*PRIVATE KEY-----)", R"(\bAKIA[A-Z0-9]{16}\b)",
                        R"(\bsk-[A-Za-z0-9_-]{20,})", R"(\bgh[pousr]_[A-Za-z0-9]{20,})",
                        R"(\bxox[baprs]-[A-Za-z0-9-]{10,})",
                        R"((?i)(?:\b|_)(?:password|passwd|secret|apikey|api_key|api-key|token))"
                        R"((?:(?:_[a-z0-9]+)*_key)?\s*[:=]\s*\S{8,})"}) {
    six.push_back(std::make_unique<RE2>(p));
  }

  const RE2 one(
      R"((?i)(?:\b|_)(?:password|passwd|secret|apikey|api_key|api-key|token)\s*[:=]\s*\S{200,})");
  if (RE2::PartialMatch(clean, one)) {
    std::fprintf(stderr, "the floor pattern must not match the body\n");
    return 1;
  }
  const Timing floor = Time([&] { Keep(RE2::PartialMatch(clean, one) ? 1 : 0); });
  const std::string with =
      "100 KB with " + std::to_string(dovrel::FindSecrets(dirty).size()) + " secrets";
  const struct {
    std::string name;
    std::function<void()> op;
  } rows[] = {
      {"ScanSecrets, 100 KB without a secret", [&] { Keep(dovrel::ScanSecrets(clean).size()); }},
      {"ScanSecrets, " + with, [&] { Keep(dovrel::ScanSecrets(dirty).size()); }},
      {"RedactSecrets, 100 KB without a secret",
       [&] { Keep(dovrel::RedactSecrets(clean).size()); }},
      {"RedactSecrets, " + with, [&] { Keep(dovrel::RedactSecrets(dirty).size()); }},
      {"six original patterns one by one, 100 KB",
       [&] {
         for (const auto& re : six) Keep(RE2::PartialMatch(clean, *re) ? 1 : 0);
       }},
  };
  std::printf("| operation | median | p90 | floor | ratio |\n|---|---:|---:|---:|---:|\n");
  for (const auto& row : rows) {
    const Timing t = Time(row.op);
    std::printf("| %s | %.0f µs | %.0f µs | %.0f µs | %.1f |\n", row.name.c_str(), t.median_us,
                t.p90_us, floor.median_us, t.median_us / floor.median_us);
  }
  std::printf(
      "\nfloor: one RE2 pass over the same 100 KB of one case-insensitive keyword pattern that "
      "matches nowhere in it\n");
  return 0;
}
