/*
 * Runs DecodeFileUrl over a table of URLs, each with the path it must give or a null for refusal,
 * and over one URL with a raw NUL that the table's C strings cannot carry.
 */
#include "fs/QvFsUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UrlCase {
    const char* url;
    const char* path;  // null: refused
};

class DecodeFileUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(DecodeFileUrlTest, DecodesOrRefuses)
{
    const UrlCase& c = GetParam();
    const auto path = qvfs::DecodeFileUrl(c.url);
    if (c.path == nullptr) {
        EXPECT_FALSE(path.has_value()) << "decoded to " << *path;
    } else {
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, c.path);
    }
}

// Escapes become raw bytes, while # and ? stay part of the path. A %00 is refused, since a C path
// would end there. The literal "\xFF" "b" is split because a hex escape would otherwise swallow
// the b.
INSTANTIATE_TEST_SUITE_P(
    Urls, DecodeFileUrlTest,
    testing::Values(UrlCase{"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
                    UrlCase{"file://localhost/tmp/x", "/tmp/x"},
                    UrlCase{"file://LocalHost/tmp/x", "/tmp/x"},
                    UrlCase{"file:///", "/"},
                    UrlCase{"file:///%C3%A9t%c3%a9", "/\xC3\xA9t\xC3\xA9"},
                    // Bytes that are no UTF-8 still name the file.
                    UrlCase{"file:///a%FFb", "/a\xFF" "b"},
                    UrlCase{"file:///a#b?c", "/a#b?c"},
                    UrlCase{"file://server/share/x", nullptr},
                    UrlCase{"file://localhost.example/x", nullptr},
                    UrlCase{"file://", nullptr},
                    UrlCase{"file:/tmp/x", nullptr},
                    UrlCase{"FILE:///tmp/x", nullptr},
                    UrlCase{"http://localhost/x", nullptr},
                    UrlCase{"file:///a%2", nullptr},
                    UrlCase{"file:///a%", nullptr},
                    UrlCase{"file:///a%zz", nullptr},
                    UrlCase{"file:///a%00b", nullptr}));

TEST(DecodeFileUrlRawTest, RawNulIsRefused)
{
    EXPECT_FALSE(qvfs::DecodeFileUrl(std::string_view("file:///a\0b", 10)).has_value());
}

}  // namespace
