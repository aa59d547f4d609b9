// URL references as written: resolution against a base URL (the examples of
// RFC 3986 section 5.4, and the port of the base) and the request targets.
#include "QvUrlReference.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ResolutionCase {
    const char* reference;
    const char* target;
};

TEST(UrlReferenceTest, ResolvesTheExamplesOfTheStandard)
{
    const QvUrlReference base("http://a/b/c/d;p?q");
    const ResolutionCase cases[] = {
        {"g:h", "g:h"},           {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},           {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"}, {"g?y#s", "http://a/b/c/g?y#s"}, {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"}, {"", "http://a/b/c/d;p?q"},  {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},  {"..", "http://a/b/"},           {"../", "http://a/b/"},
        {"../g", "http://a/b/g"}, {"../..", "http://a/"},          {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},      {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."}, {"..g", "http://a/b/c/..g"},    {"./../g", "http://a/b/g"},
        {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/../x", "http://a/b/c/g?y/../x"}, {"g#s/../x", "http://a/b/c/g#s/../x"},
    };
    for (const ResolutionCase& c : cases)
        EXPECT_EQ(QvUrlReference(c.reference).ResolvedAgainst(base).Text(), c.target) << c.reference;
}

TEST(UrlReferenceTest, KeepsThePortAndTheEscapesOfWhatItResolves)
{
    const QvUrlReference base("https://host:8443/a/b?x=%2F");
    EXPECT_EQ(QvUrlReference("/x").ResolvedAgainst(base).Text(), "https://host:8443/x");
    EXPECT_EQ(QvUrlReference("c%2Fd?e=%26").ResolvedAgainst(base).Text(), "https://host:8443/a/c%2Fd?e=%26");
    EXPECT_EQ(QvUrlReference("//other/p").ResolvedAgainst(base).Text(), "https://other/p");
    EXPECT_EQ(QvUrlReference("http://else:81/q").ResolvedAgainst(base).Text(), "http://else:81/q");
    EXPECT_EQ(QvUrlReference("").ResolvedAgainst(QvUrlReference("http://h")).Text(), "http://h");
    EXPECT_EQ(QvUrlReference("x").ResolvedAgainst(QvUrlReference("http://h")).Text(), "http://h/x");
}

TEST(UrlReferenceTest, SchemeOfAReference)
{
    EXPECT_FALSE(QvUrlReference("/path:x").HasScheme());
    EXPECT_FALSE(QvUrlReference("?a=b:c").HasScheme());
    EXPECT_TRUE(QvUrlReference("ftp://h/").HasScheme());
    EXPECT_EQ(QvUrlReference("ftp://h/").Scheme(), "ftp");
}

struct TargetCase {
    const char* url;
    const char* originForm;
    const char* absoluteForm;
};

TEST(UrlReferenceTest, RequestTargetsKeepEscapesAndDropTheFragment)
{
    const TargetCase cases[] = {
        {"http://h/a%2Fb%26c%3D%5C?x=%3D&y=%26#frag", "/a%2Fb%26c%3D%5C?x=%3D&y=%26", "http://h/a%2Fb%26c%3D%5C?x=%3D&y=%26"},
        {"http://h", "/", "http://h/"},
        {"http://h?q=1", "/?q=1", "http://h/?q=1"},
        {"http://h/p?", "/p?", "http://h/p?"},
        {"http://user:secret@h:81/p", "/p", "http://h:81/p"},
        {"http://h/a b\x01\x7f\xc3\xa9", "/a%20b%01%7F%C3%A9", "http://h/a%20b%01%7F%C3%A9"},
        {"http://h/\"<>|{}", "/\"<>|{}", "http://h/\"<>|{}"},
    };
    for (const TargetCase& c : cases) {
        const QvUrlReference url(c.url);
        EXPECT_EQ(url.OriginForm(), c.originForm) << c.url;
        EXPECT_EQ(url.AbsoluteForm(), c.absoluteForm) << c.url;
    }
}

}  // namespace
