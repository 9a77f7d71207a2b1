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

namespace {
double (*boundCos)(double) = nullptr;
double (*boundSin)(double) = nullptr;
double (*boundMissing)(double) = nullptr;
} // namespace

// A binding is all or nothing: a missing library or a missing symbol leaves every pointer
// null and says what was missing, so a layer over it reports "not available" instead of
// calling through a null or half-bound table.
TEST(DlBinding, BindsEveryFunctionOrNone) {
    {
        Dl::Binding lib(L"libm.so.6");
        lib.Bind(boundCos, "cos");
        lib.Bind(boundSin, "sin");
        ASSERT_TRUE(lib.Complete());
        EXPECT_TRUE(lib.Error().empty());
    }
    // Still loaded after the binding object is gone.
    ASSERT_NE(boundCos, nullptr);
    EXPECT_DOUBLE_EQ(boundCos(0.0), 1.0);
    EXPECT_DOUBLE_EQ(boundSin(0.0), 0.0);

    {
        Dl::Binding lib(L"libm.so.6");
        lib.Bind(boundCos, "cos");
        lib.Bind(boundMissing, "no_such_function_here");
        lib.Bind(boundSin, "sin");
        EXPECT_FALSE(lib.Complete());
        EXPECT_NE(lib.Error().find(L"no_such_function_here"), std::wstring::npos);
    }
    EXPECT_EQ(boundCos, nullptr);
    EXPECT_EQ(boundSin, nullptr);
    EXPECT_EQ(boundMissing, nullptr);

    Dl::Binding absent(L"libno-such-library-here.so.7");
    absent.Bind(boundCos, "cos");
    EXPECT_FALSE(absent.Complete());
    EXPECT_EQ(boundCos, nullptr);
    EXPECT_NE(absent.Error().find(L"libno-such-library-here.so.7"), std::wstring::npos);
}
