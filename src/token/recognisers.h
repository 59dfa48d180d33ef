// The single-kind recognisers of the typed-token chain. Each finds only a token's extent at a
// start offset and answers its end, or none; none of them allocates. Few read before the start:
// the Geo and "/" path forms look at one or two bytes, and the address and MAC readers at most
// six, to refuse a reading that would begin on the tail of a longer run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::lexer {

std::optional<size_t> try_url(std::string_view bytes, size_t start);
std::optional<size_t> try_jwt(std::string_view bytes, size_t start);
std::optional<size_t> try_mac(std::string_view bytes, size_t start);
std::optional<size_t> try_uuid(std::string_view bytes, size_t start);
std::optional<size_t> try_hash_digest(std::string_view bytes, size_t start);
std::optional<size_t> try_cidr(std::string_view bytes, size_t start);
std::optional<size_t> try_email(std::string_view bytes, size_t start);
std::optional<size_t> try_ipv6(std::string_view bytes, size_t start);
// Four dotted fields of 1 to 3 digits, each at most 255, not followed by an alphanumeric nor by a
// "." that goes on into one.
std::optional<size_t> try_ipv4(std::string_view bytes, size_t start);
// The "/" and prefix length of 0 to 32 that make the address ending at `address_end` a block.
std::optional<size_t> cidr_after_address(std::string_view bytes, size_t address_end);
// `word_end` is W: the contiguous form applies only to a word-byte run longer than 12.
std::optional<size_t> try_credit_card(std::string_view bytes, size_t start, size_t word_end);
std::optional<size_t> try_geo(std::string_view bytes, size_t start);
std::optional<size_t> try_money(std::string_view bytes, size_t start);
std::optional<size_t> try_version(std::string_view bytes, size_t start);
std::optional<size_t> try_byte_size(std::string_view bytes, size_t start);
std::optional<size_t> try_percent(std::string_view bytes, size_t start);
std::optional<size_t> try_duration(std::string_view bytes, size_t start);
std::optional<size_t> try_hex_color(std::string_view bytes, size_t start);
std::optional<size_t> try_path(std::string_view bytes, size_t start);
// A base64 body of at least 16 bytes (with "=" padding), a multiple of 4 long, that does not
// look like a plain word: it is padded, holds "+" or "/", or mixes digits and both cases.
std::optional<size_t> try_base64(std::string_view bytes, size_t start);

}  // namespace vesk::lexer
