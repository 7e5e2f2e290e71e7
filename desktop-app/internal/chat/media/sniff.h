// Content types of uploaded files: sniffing the type of bytes that came
// without one, and reading a media type down to its type and subtype.
//
// All functions are pure and thread-safe.
#ifndef CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_MEDIA_SNIFF_H_
#define CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_MEDIA_SNIFF_H_

#include <optional>
#include <string>
#include <string_view>

namespace chat {

// The number of leading bytes that SniffContentType looks at.
inline constexpr size_t kSniffHeaderBytes = 1445;

// The type of a resource of unknown type, by the WHATWG MIME Sniffing
// Standard's rules for identifying an unknown MIME type with the
// sniff-scriptable flag unset (its default): so an upload is never typed as
// HTML or XML by its content alone. Looks only at the first
// kSniffHeaderBytes bytes. Answers one of the standard's types:
// "application/postscript", "text/plain" (a byte-order mark, or no binary
// bytes), an image, audio or video type, "application/x-gzip",
// "application/zip", "application/x-rar-compressed", or
// "application/octet-stream" when nothing matches.
std::string SniffContentType(std::string_view bytes);

// A media type in RFC 2045 syntax, `type "/" subtype *(";" attribute "="
// value)` with tokens, quoted-string values and optional spaces or tabs
// around each part, reduced to "type/subtype" in lower case without the
// parameters. nullopt for anything else (empty text, a missing subtype, a
// character outside the token set, a parameter without "=", an unclosed
// quote, a trailing ";").
std::optional<std::string> ParseMediaType(std::string_view text);

}  // namespace chat

#endif  // CORVAMESH_DESKTOP_APP_INTERNAL_CHAT_MEDIA_SNIFF_H_
