#pragma once

#include <string>
#include <string_view>

namespace kelvara::text {

// GBK/GB2312 bytes to UTF-8, decoded as GB18030 (a superset) so that no valid byte
// sequence is refused; an invalid byte becomes U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 to GBK; characters GBK cannot hold become "?".
std::string Utf8ToGbk(std::string_view utf8);

// MD5 of the bytes as 32 lower-case hex digits.
std::string Md5Hex(std::string_view bytes);

} // namespace kelvara::text
