// Credentials cut out of text by their shapes and by the keys that name them.
#include "core/memory/secret_redaction.hpp"

#include <gtest/gtest.h>

namespace zornes::memory {
namespace {

TEST(SecretRedaction, CredentialsAreReplacedWherePlainTextIsKept)
{
    struct Case {
        std::string text;
        std::string redacted;
    };
    const Case cases[] = {
        // Shapes of keys and tokens.
        {"key sk-proj-abcdEFGH1234ijklMNOP5678 here", "key [redacted] here"},
        {"id AKIAIOSFODNN7EXAMPLE, ok", "id [redacted], ok"},
        {"ghp_0123456789abcdefghijABCDEFGHIJ012345", "[redacted]"},
        {"github_pat_11ABCDEFG0123456789_abcdefghij", "[redacted]"},
        {"slack xoxb-1234567890-abcdefghij", "slack [redacted]"},
        {"AIzaSyA0123456789abcdefghijklmnopqrstuv", "[redacted]"},
        {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U",
         "jwt [redacted]"},
        {"Authorization: Bearer abc123def456ghi789", "Authorization: Bearer [redacted]"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nqwerty==\n-----END RSA PRIVATE KEY-----\nafter",
         "[redacted]\nafter"},
        {"head\n-----BEGIN PRIVATE KEY-----\nMIIEowIBAAKCAQEA cut short", "head\n[redacted]"},
        // Values of keys named like a credential.
        {"{\"user\": \"ana\", \"password\": \"hunter2!\", \"n\": 1}", "{\"user\": \"ana\", \"password\": \"[redacted]\", \"n\": 1}"},
        {"{\"client_secret\":\"a\\\"b\"}", "{\"client_secret\":\"[redacted]\"}"},
        {"db:\n  host: localhost\n  password: hunter2  # rotate\n", "db:\n  host: localhost\n  password: [redacted]  # rotate\n"},
        {"auth:\n  - apiKey: 'abc def'\n", "auth:\n  - apiKey: '[redacted]'\n"},
        {"export API_KEY=abcdef123\necho done", "export API_KEY=[redacted]\necho done"},
        {"GITHUB_TOKEN=\"ghx-value\"\nDEBUG=1", "GITHUB_TOKEN=\"[redacted]\"\nDEBUG=1"},
        {"AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG\n", "AWS_SECRET_ACCESS_KEY=[redacted]\n"},
        {"curl --password=s3cret 'https://x.test/?token=abc&page=2'",
         "curl --password=[redacted] 'https://x.test/?token=[redacted]&page=2'"},
        {"db_password = \"hunter2\"", "db_password = \"[redacted]\""},
        // Ordinary text stays as it is.
        {"the password policy says twelve characters", "the password policy says twelve characters"},
        {"Bearer authentication and a token: both explained", "Bearer authentication and a token: both explained"},
        {"max_tokens: 1024\ntoken_type: bearer\nPASSWORD_FILE=/run/pw", "max_tokens: 1024\ntoken_type: bearer\nPASSWORD_FILE=/run/pw"},
        {"ask-me task-runner sk-short AKIA eyJ.a.b", "ask-me task-runner sk-short AKIA eyJ.a.b"},
        {"password: \"\"\nTOKEN=\n", "password: \"\"\nTOKEN=\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(redactSecrets(c.text), c.redacted);
    }
}

} // namespace
} // namespace zornes::memory
