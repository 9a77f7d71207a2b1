#include "platform/dl/dl.h"

#include <gtest/gtest.h>

TEST(DlLibrary, LoadsBySonameAndFindsSymbols) {
    Dl::Library lib;
    ASSERT_TRUE(lib.OpenByName(L"libm.so.6"));
    auto cosine = lib.Function<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(lib.Symbol("no_such_symbol_here"), nullptr);
    EXPECT_FALSE(lib.Error().empty());

    Dl::Library moved(std::move(lib));
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    EXPECT_NE(moved.Symbol("sin"), nullptr);
    moved.Close();
    EXPECT_EQ(moved.Symbol("sin"), nullptr);
}

TEST(DlLibrary, RefusesPathsWhereANameIsExpectedAndRelativePaths) {
    Dl::Library lib;
    EXPECT_FALSE(lib.OpenFile(L"libm.so.6")); // not absolute: would use the working folder
    EXPECT_FALSE(lib.OpenFile(L"./libm.so.6"));
    EXPECT_FALSE(lib.OpenByName(L"/lib/x86_64-linux-gnu/libm.so.6"));
    EXPECT_FALSE(lib.OpenByName(L"sub/libm.so.6"));
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_FALSE(lib.OpenFile(L"/nonexistent/library.bxp"));
    EXPECT_NE(lib.Error().find(L"library.bxp"), std::wstring::npos);
}
