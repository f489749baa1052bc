// Basalt on its own: built with its headers and objects alone.
#include <Basalt/Basalt.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/intrusive_ptr.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
// After <windows.h>, which it needs.
#include <dbghelp.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;

namespace {

TEST(IoPath, ConvertsBetweenUtf8WideAndNative) {
    const std::string utf8 = "dossier/\xC3\xA9t\xC3\xA9/\xE6\x96\x87.txt"; // dossier/été/文.txt
    const ioPath fromUtf8(utf8);
    EXPECT_EQ(fromUtf8.utf8string(), utf8);
    EXPECT_EQ(fromUtf8.wstring(), L"dossier/\u00e9t\u00e9/\u6587.txt");
    // Going back from the wide form exercises the encoder, where wstring() exercised the decoder.
    EXPECT_EQ(ioPath(fromUtf8.wstring()), fromUtf8);
    EXPECT_EQ(ioPath(utf8.c_str()), fromUtf8);
    EXPECT_EQ(ioPath(std::filesystem::u8path(utf8)), fromUtf8);
    EXPECT_EQ(fromUtf8.parent_path().utf8string(), "dossier/\xC3\xA9t\xC3\xA9");
    EXPECT_TRUE(ioPath().empty());
    EXPECT_TRUE(ioPath("name.bin").parent_path().empty());
}

TEST(IoPath, CreateDirectoriesMakesMissingAncestorsAndTreatsEmptyAsNothing) {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "orvane-iopath-test";
    // Remains of an interrupted run would let the first call succeed without creating anything.
    std::filesystem::remove_all(root);
    const ioPath deep(root / "a" / "b" / "c");
    EXPECT_TRUE(ioPath::create_directories(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep.native()));
    EXPECT_TRUE(ioPath::create_directories(deep)); // already there
    // An empty path returns true before the file system is touched; the standard function is not
    // asked.
    EXPECT_TRUE(ioPath::create_directories(ioPath()));
    // A regular file in the way: false, no throw.
    const ioPath file(root / "file");
    {
        std::FILE* f = std::fopen(file.utf8string().c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    EXPECT_FALSE(ioPath::create_directories(ioPath(file.native() / "sub")));
    std::filesystem::remove_all(root);
}

// GetCallStack leaves out its own frame, so frame 0 should be this function. Inlined into the
// test, it need not have a frame of its own to find.
[[gnu::noinline]] std::string StackOfANamedFunction() {
    return GetCallStack();
}

TEST(CallStack, NamesTheCallingFunctions) {
    const std::string stack = StackOfANamedFunction();
    EXPECT_EQ(stack.rfind("#0 ", 0), 0u) << stack;
#if defined(_WIN32)
    // DbgHelp reads PDB files, not GCC's DWARF, so frames of a mingw binary
    // are named by module and offset (addr2line gives the function). Frames
    // of modules that carry symbols DbgHelp reads are named.
    const std::string firstLine = stack.substr(0, stack.find('\n'));
    EXPECT_NE(firstLine.find("basalt_tests.exe+0x"), std::string::npos) << stack;
    EXPECT_TRUE(firstLine.find("StackOfANamedFunction") != std::string::npos || firstLine.find("#0 ?? ") == 0) << stack;
#else
    EXPECT_NE(stack.find("StackOfANamedFunction"), std::string::npos) << stack;
#endif
}

#if defined(_WIN32)
// The folder of a path, as DbgHelp's search path would list it.
std::wstring FolderOf(const std::wstring& path) {
    return path.substr(0, path.find_last_of(L"\\/"));
}

BOOL CALLBACK CollectModule(PCWSTR name, DWORD64, PVOID modules) {
    static_cast<std::vector<std::wstring>*>(modules)->push_back(name);
    return TRUE;
}

// Taking a stack reads the symbols of the modules its frames lie in, looked
// for in those modules' folders only: never where _NT_SYMBOL_PATH points (a
// symbol server would be asked over the network), and no other module of
// the process is loaded into DbgHelp.
TEST(CallStack, LoadsOnlyTheStacksModulesAndSearchesOnlyTheirFolders) {
    SetEnvironmentVariableW(L"_NT_SYMBOL_PATH", L"srv*C:\\nowhere*https://symbols.invalid/");
    const std::string stack = StackOfANamedFunction();
    SetEnvironmentVariableW(L"_NT_SYMBOL_PATH", nullptr);
    ASSERT_FALSE(stack.empty());

    wchar_t searchPath[4096] = L"";
    ASSERT_TRUE(SymGetSearchPathW(GetCurrentProcess(), searchPath, 4096));
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring path(searchPath);
    EXPECT_EQ(path.find(L"srv*"), std::wstring::npos);
    EXPECT_EQ(path.find(L"symbols.invalid"), std::wstring::npos);
    EXPECT_NE(path.find(FolderOf(exe)), std::wstring::npos);

    // dbghelp.dll is in the process, never in a stack taken here.
    std::vector<std::wstring> modules;
    ASSERT_TRUE(SymEnumerateModulesW64(GetCurrentProcess(), CollectModule, &modules));
    EXPECT_FALSE(modules.empty());
    for (const std::wstring& module : modules)
        EXPECT_NE(_wcsicmp(module.c_str(), L"dbghelp"), 0) << "loaded although in no stack";
}
#endif

// The scopes come from the thread's list of Descr objects, not from the frames, so they are
// expected whether or not symbols can be read.
TEST(CallStack, ListsTheMarkedScopesOfTheThread) {
    StackDebugInfo::Descr outer("Core/Outer", "Thread");
    {
        StackDebugInfo::Descr inner("Core/Inner", "Step");
        const std::string stack = GetCallStack();
        const auto innerAt = stack.find("\"Step\" of Core/Inner");
        const auto outerAt = stack.find("\"Thread\" of Core/Outer");
        ASSERT_NE(innerAt, std::string::npos) << stack;
        ASSERT_NE(outerAt, std::string::npos) << stack;
        // The list is walked from the innermost scope outwards, so the scope opened last is
        // printed first.
        EXPECT_LT(innerAt, outerAt);
    }
    // Leaving the block ran the destructor of inner, which made outer the innermost scope again.
    EXPECT_EQ(GetCallStack().find("Core/Inner"), std::string::npos);
}

TEST(Exceptions, ItemsTravelWithCopiesAndAreCaughtByEveryBase) {
    try {
        // The macro throws a wrapper derived from both the given exception and boost's cloning
        // support, so handlers for the base classes still match.
        BOOST_THROW_EXCEPTION(Core::IOException() << TagDescription("Can not open file for reading")
                                                  << TagFilename("a/b.txt") << TagDetails("No such file"));
    } catch (const Exception& e) {
        const std::string what = e.what();
        EXPECT_EQ(what, "Orvane::Core::IOException: Can not open file for reading [a/b.txt]: No such file");
        // Copying into an Exception slices off the IOException part, and with it the class name.
        // The items survive because the boost::exception base holds them.
        const Exception copy = e;
        ASSERT_NE(boost::get_error_info<TagFilename>(copy), nullptr);
        EXPECT_EQ(*boost::get_error_info<TagFilename>(copy), "a/b.txt");
        const std::string report = boost::diagnostic_information(e);
        EXPECT_NE(report.find("No such file"), std::string::npos) << report;
    }
    EXPECT_THROW(BOOST_THROW_EXCEPTION(Core::CoreException()), Exception);
    EXPECT_THROW(BOOST_THROW_EXCEPTION(Core::IOException()), Core::CoreException);
    EXPECT_THROW(BOOST_THROW_EXCEPTION(Core::IOException()), std::exception);
    EXPECT_THROW(BOOST_THROW_EXCEPTION(Core::IOException()), boost::exception);
    EXPECT_STREQ(Core::CoreException().what(), "Orvane::Core::CoreException");
}

// Throws the exception, captures it with current_exception and rethrows the capture, so that
// what() runs on an object that has been through boost's cloning. The text is copied into the
// returned string before the handler ends and the exception may go.
template <class E>
std::string WhatOfACopyOfThrown(const E& exception) {
    // Declared outside the try block because it must keep the captured exception alive after the
    // first handler is left.
    boost::exception_ptr copy;
    try {
        BOOST_THROW_EXCEPTION(exception);
    } catch (...) {
        copy = boost::current_exception();
    }
    try {
        boost::rethrow_exception(copy);
    } catch (const Exception& e) {
        return e.what();
    }
    // rethrow_exception does not return normally; this line only gives every path a value.
    return "not rethrown";
}

// The exact text of what() for each class and each combination of items
// that it renders; catchers and logs of applications quote it.
TEST(Exceptions, WhatNamesTheClassThenTheItemsInAFixedOrder) {
    using Core::CoreException;
    using Core::IOException;
    // Both members are strings, not pointers: the exceptions below are temporaries, and the text
    // that what() points to is destroyed with them.
    const struct {
        std::string expected;
        std::string actual;
    } cases[] = {
        {"Orvane::Exception", Exception().what()},
        {"Orvane::Core::CoreException", CoreException().what()},
        {"Orvane::Core::IOException", IOException().what()},
        {"Orvane::Core::CoreException: Failed to generate temp name",
         (CoreException() << TagDescription("Failed to generate temp name")).what()},
        {"Orvane::Core::IOException: position 11 is beyond the end",
         (IOException() << IOException::TagSeek(11)).what()},
        {"Orvane::Core::IOException: position 18446744073709551615 is beyond the end",
         (IOException() << IOException::TagSeek(~std::uint64_t{0})).what()},
        {"Orvane::Core::IOException [x.bin]", (IOException() << TagFilename("x.bin")).what()},
        {"Orvane::Core::IOException: No space left on device",
         (IOException() << TagDetails("No space left on device")).what()},
        // Every item at once: description, file, details, position.
        {"Orvane::Core::IOException: d [f]: e: position 3 is beyond the end",
         (IOException() << IOException::TagSeek(3) << TagDetails("e") << TagFilename("f") << TagDescription("d"))
             .what()},
        // The call stack is for diagnostic_information, not for what().
        {"Orvane::Core::IOException", (IOException() << TagCallStack("#0 main")).what()},
        // The position is an IOException's own item: only its text shows it.
        {"Orvane::Core::CoreException", (CoreException() << IOException::TagSeek(3)).what()},
        {"Orvane::Exception", (Exception() << IOException::TagSeek(3)).what()},
        // Thrown, the object is boost's wrapper; a copy of it made by
        // current_exception renders the same.
        {"Orvane::Core::IOException: d: position 5 is beyond the end",
         WhatOfACopyOfThrown(IOException() << TagDescription("d") << IOException::TagSeek(5))},
    };
    // EXPECT_EQ does not stop at a mismatch, so one run reports every text that differs.
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

// The smallest object Basalt's count serves: the hooks reach it by
// argument-dependent lookup, and the last release deletes it.
class Counted final : public IRefCountable {
public:
    // The counter is held by reference and must outlive the object, whose destructor still writes
    // to it.
    explicit Counted(std::atomic<int>& alive) : alive(alive) { ++alive; }
    unsigned int AddRef() const override { return count.AddRefImpl(); }
    unsigned int GetRefCount() const override { return count.GetRefCountImpl(); }
    unsigned int Release() const override {
        // The result is kept in a local because count is destroyed with the object: after the
        // delete, no member may be read.
        const unsigned int left = count.ReleaseImpl();
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Private, so that an object can neither live on the stack nor be deleted from outside;
    // Release is the one way to end it.
    ~Counted() override { --alive; }
    std::atomic<int>& alive;
    RefCountImpl count;
};

TEST(RefCount, TheIntrusivePointerHooksCountAndTheLastReleaseDestroys) {
    std::atomic<int> alive{0};
    boost::intrusive_ptr<Counted> object(new Counted(alive));
    // The pointer's constructor has called AddRef once, so a value of 1 also shows that the count
    // starts at 0.
    EXPECT_EQ(object->GetRefCount(), 1u);
    std::vector<std::thread> threads;
    // Each thread holds its own reference and makes 10000 copies, 40000 pairs of AddRef and
    // Release in all. A lost update would leave a wrong count or delete the object too early.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 10000; ++i)
                boost::intrusive_ptr<Counted> copy = object;
        });
    for (auto& thread : threads)
        thread.join();
    // The joined threads have destroyed their captured pointers, which leaves the reference of
    // object alone.
    EXPECT_EQ(object->GetRefCount(), 1u);
    EXPECT_EQ(alive, 1);
    object.reset();
    EXPECT_EQ(alive, 0);
}

TEST(Lock, IsRecursiveForItsHolderAndRefusedToOthersWithoutWaiting) {
    LockImpl lock;
    lock.Lock_Impl();
    EXPECT_TRUE(lock.TryLock_Impl());
    // Starts as true so that the false expected below can only come from the other thread's
    // attempt.
    bool otherGotIt = true;
    // The attempt needs another thread, since the holder would be let in again. Joining at once
    // makes the result readable without further synchronisation.
    std::thread([&] { otherGotIt = lock.TryLock_Impl(); }).join();
    EXPECT_FALSE(otherGotIt);
    // Two unlocks answer the Lock and the TryLock above; after one alone the lock would still be
    // held.
    lock.Unlock_Impl();
    lock.Unlock_Impl();
    // The thread that takes the lock also gives it back, because ownership belongs to the thread.
    std::thread([&] {
        otherGotIt = lock.TryLock_Impl();
        if (otherGotIt)
            lock.Unlock_Impl();
    }).join();
    EXPECT_TRUE(otherGotIt);
}

} // namespace
