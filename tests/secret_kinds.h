// The names the secret detector gives the kinds of secret it finds, as its
// messages show them.
#pragma once

namespace dovrel::testkit {

inline constexpr char kPrivateKey[] = "a private key";
inline constexpr char kAws[] = "an AWS access key id";
inline constexpr char kApiKey[] = "an API secret key";
inline constexpr char kGitHub[] = "a GitHub token";
inline constexpr char kSlack[] = "a Slack token";
inline constexpr char kCredential[] = "a credential";

}  // namespace dovrel::testkit
