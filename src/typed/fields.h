// Reading token fields: the typed value of one field of a token (a URL's port, a card's issuer,
// a version's minor part...), and the lazily decoded payloads that the decoded fields of base64
// and JWT tokens read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "token/quantity.h"
#include "token/token.h"
#include "typed/pred.h"

namespace vesk::typed {

// The field's value read from the token text; none when the kind has no such field or the text
// does not yield one.
std::optional<TypedValue> read_field(const token::TokenKind& kind, Field field, std::string_view text);

// The issuer name of a card number's digits ("visa", "amex", ... or "unknown").
std::string_view card_issuer(std::string_view digits);

enum class EmailPart : uint8_t { User, Domain };
// The text before (User) or after (Domain) the first "@"; empty when there is none.
std::string_view email_part(std::string_view address, EmailPart part);

// The default port of a scheme, ASCII case ignored: http/ws 80, https/wss 443, ftp 21,
// ssh/sftp 22, smtp 25.
std::optional<uint16_t> default_port(std::string_view scheme);

// The lower-case name a quantity family reads as ("mass", "datarate", "powerlevel", ...).
std::string_view family_key_name(quantity::Family family);

// Percent escapes normalised: escapes of unreserved bytes decoded, the others in upper case.
std::string normalize_pct(std::string_view text);

// The decoded payloads of one token, filled on first need and kept for the rest of one predicate
// test on that token.
struct Decode {
    enum class State : uint8_t { NotYet, Undecodable, Bytes };
    struct Slot {
        State state = State::NotYet;
        std::string bytes;
    };
    Slot whole;    // base64 of the whole token text (every kind but Jwt)
    Slot header;   // the JWT header segment
    Slot payload;  // the JWT payload segment

    // The decoded bytes a decoded field reads on a token of `kind` with `text`: the header for
    // `header` on Jwt, the payload for every other decoded field on Jwt, the whole text otherwise.
    // Null when the payload cannot be decoded.
    const std::string* bytes_for(const token::TokenKind& kind, Field field, std::string_view text);
};

}  // namespace vesk::typed
