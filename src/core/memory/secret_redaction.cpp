#include "core/memory/secret_redaction.hpp"

#include "core/foundation/js/js_regex.hpp"

#include <vector>

namespace zornes::memory {

namespace {

constexpr std::string_view REDACTED = "[redacted]";

// A key whose value is a credential: its name ends in one of these words (so "max_tokens" is not one).
const std::string SECRET_KEY =
    "[A-Za-z0-9_.-]*(?:password|passwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key)";

js::JsRegex compiled(const std::string& pattern, const char* flags)
{
    return js::JsRegex::compile(pattern, flags).value();
}

const js::JsRegex& privateKeyBlock()
{
    static const js::JsRegex block =
        compiled("-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[^]*?(?:-----END [A-Z0-9 ]*PRIVATE KEY-----|$)", "g");
    return block;
}

// The whole match is a credential.
const std::vector<js::JsRegex>& secretShapes()
{
    static const std::vector<js::JsRegex> shapes = {
        compiled("\\bsk-[A-Za-z0-9_-]{20,}", "g"),
        compiled("\\b(?:AKIA|ASIA)[A-Z0-9]{16}\\b", "g"),
        compiled("\\bgh[pousr]_[A-Za-z0-9]{30,}", "g"),
        compiled("\\bgithub_pat_[A-Za-z0-9_]{20,}", "g"),
        compiled("\\bxox[abposr]-[A-Za-z0-9-]{10,}", "g"),
        compiled("\\bAIza[0-9A-Za-z_-]{35}", "g"),
        compiled("\\beyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}", "g"),
    };
    return shapes;
}

// Group 1 is kept, the rest of the match is the credential.
const std::vector<js::JsRegex>& labelledSecrets()
{
    static const std::vector<js::JsRegex> labelled = {
        // A token after its scheme; one with a digit, so "Bearer authentication" stays.
        compiled("\\b(bearer[ \\t]+)(?=[A-Za-z0-9._~+/=-]*[0-9])[A-Za-z0-9._~+/=-]{12,}", "gi"),
        // YAML: `password: hunter2` on its own line (quoted values are handled with the quotes kept).
        compiled("^([ \\t]*(?:-[ \\t]+)?" + SECRET_KEY + "[ \\t]*:[ \\t]+)(?![\"'])[^\\s#][^\\n]*?(?=[ \\t]+#|[ \\t]*$)", "gim"),
        // Shell, .env, command lines and queries: `API_KEY=abc`, `--password=abc`, `?token=abc`.
        compiled("\\b(" + SECRET_KEY + "=)(?![\"'])[^\\s\"'#;&|]+", "gi"),
    };
    return labelled;
}

// `"password": "hunter2"`, `password = 'hunter2'`: group 1 the key, group 2 the quoted value.
const js::JsRegex& quotedSecret()
{
    static const js::JsRegex quoted = compiled(
        "([\"']?" + SECRET_KEY + "[\"']?[ \\t]*[:=][ \\t]*)(\"(?:[^\"\\\\\\n]|\\\\.)+\"|'(?:[^'\\\\\\n]|\\\\.)+')", "gi");
    return quoted;
}

} // namespace

std::string redactSecrets(std::string_view input)
{
    std::string text = privateKeyBlock().replace(input, REDACTED);
    text = quotedSecret().replace(text, [](const js::JsMatch& match) {
        const std::string& quoted = *match.groups[1];
        return *match.groups[0] + quoted.front() + std::string(REDACTED) + quoted.front();
    });
    for (const auto& labelled : labelledSecrets())
        text = labelled.replace(text, [](const js::JsMatch& match) { return *match.groups[0] + std::string(REDACTED); });
    for (const auto& shape : secretShapes())
        text = shape.replace(text, REDACTED);
    return text;
}

} // namespace zornes::memory
