/*
 * Checks the reference counting and locking behind the library's streams, then does the same for
 * user classes built on RefCounted. The stream tests hold objects through boost::intrusive_ptr,
 * whose copies and resets call AddRef and Release, and compare the count with the number of live
 * holders. The helper tests use two small classes that bump an external counter in their
 * destructors, so destruction itself can be counted. Threaded tests join their workers before the
 * final check, so the count or counter is then stable.
 */
#include <OrvaneIO/OrvaneIO.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Core;

namespace {

TEST(ObjectModel, CreateHandsOutTheOnlyReferenceAndLastReleaseDestroys) {
    std::string text = "abc";
    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&text);
    EXPECT_EQ(input->GetRefCount(), 1u);
    {
        boost::intrusive_ptr<IDataInput> copy = input;
        EXPECT_EQ(input->GetRefCount(), 2u);
    }
    EXPECT_EQ(input->GetRefCount(), 1u);
    // AddRef/Release report the count after the change; 0 means destroyed.
    EXPECT_EQ(input->AddRef(), 2u);
    EXPECT_EQ(input->Release(), 1u);
    // detach gives up the pointer without releasing it, so the one remaining reference now belongs
    // to raw. The Release by hand is therefore the last one, and raw must not be used after it.
    const IRefCountable* raw = input.detach();
    EXPECT_EQ(raw->Release(), 0u);
}

// Every interface pointer to one object reaches the same count.
TEST(ObjectModel, InterfacesShareOneCount) {
    std::string text;
    boost::intrusive_ptr<IDataOutput> output = DataOutputString::Create(&text);
    // An intrusive_ptr built from a raw pointer adds a reference of its own: output makes 1, bytes
    // 2 and root 3.
    boost::intrusive_ptr<IByteDataOutput> bytes(output.get());
    boost::intrusive_ptr<const IRefCountable> root(output.get());
    EXPECT_EQ(output->GetRefCount(), 3u);
    output.reset();
    EXPECT_EQ(bytes->GetRefCount(), 2u);
    EXPECT_EQ(bytes->Write(reinterpret_cast<const std::uint8_t*>("x"), 1), 1u);
    bytes.reset();
    EXPECT_EQ(root->GetRefCount(), 1u);
    // root still holds the object here, so the byte reached text at the Write and did not wait for
    // destruction.
    EXPECT_EQ(text, "x");
}

TEST(ObjectModel, EveryStreamIsReachedThroughItsInterfaces) {
    const std::uint8_t block[4] = {1, 2, 3, 4};
    std::string in = "data", out;
    const boost::intrusive_ptr<IDataInput> inputs[] = {DataInputMemory::Create(block, sizeof block),
                                                       DataInputString::Create(&in), DataInputFF::Create("x")};
    const boost::intrusive_ptr<IDataOutput> outputs[] = {DataOutputString::Create(&out), DataOutputFF::Create("y")};
    for (const auto& input : inputs) {
        boost::intrusive_ptr<IByteDataInput> bytes(input.get());
        ILockable* lock = input.get();
        // The array element and bytes hold one reference apiece. lock is a plain pointer and adds
        // none.
        EXPECT_EQ(input->GetRefCount(), 2u);
        lock->Lock();
        lock->Unlock();
    }
    for (const auto& output : outputs) {
        boost::intrusive_ptr<IByteDataOutput> bytes(output.get());
        EXPECT_EQ(output->GetRefCount(), 2u);
    }
}

TEST(ObjectModel, TryLockFailsWithoutWaitingWhileAnotherThreadHoldsTheLock) {
    std::string text;
    boost::intrusive_ptr<IDataOutput> output = DataOutputString::Create(&text);
    output->Lock();
    std::atomic<int> result{-1};
    // TryLock has to run on a second thread: on this one it would succeed, as the recursive check
    // below shows.
    std::thread other([&] { result = output->TryLock() ? 1 : 0; });
    other.join();
    EXPECT_EQ(result, 0);
    // Recursive for its holder.
    EXPECT_TRUE(output->TryLock());
    // Two unlocks pair with the Lock and the successful TryLock. After just one, this thread would
    // still hold the lock and the next thread's attempt would fail.
    output->Unlock();
    output->Unlock();
    std::thread after([&] {
        result = output->TryLock() ? 1 : 0;
        if (result == 1)
            output->Unlock();
    });
    after.join();
    EXPECT_EQ(result, 1);
}

TEST(ObjectModel, ReferencesMayBeDroppedOnManyThreads) {
    std::string text = "shared";
    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&text);
    std::vector<std::thread> threads;
    // The lambda captures input by value, so a thread also owns a reference for its whole run.
    // Together the loops make 8 x 10000 = 80000 paired increments and decrements.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([input] {
            for (int i = 0; i < 10000; ++i) {
                boost::intrusive_ptr<IDataInput> copy = input;
                (void)copy;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // The threads' captured copies are gone after the joins. A lost update to the count would
    // leave a number other than 1.
    EXPECT_EQ(input->GetRefCount(), 1u);
}

TEST(ObjectModel, CancelOfASimpleStreamChangesNothing) {
    std::string in = "abcdef", out;
    boost::intrusive_ptr<IDataInput> input = DataInputString::Create(&in);
    boost::intrusive_ptr<IDataOutput> output = DataOutputString::Create(&out);
    input->Cancel();
    output->Cancel();
    std::uint8_t buffer[6] = {};
    EXPECT_EQ(input->Read(buffer, 6), 6u);
    // The buffer holds what the Read delivered, so comparing out with the input text checks both
    // directions at once.
    EXPECT_EQ(output->Write(buffer, 6), 6u);
    EXPECT_EQ(out, "abcdef");
}

// A stream of a user's own, counted by the public helper. It reads a fixed
// text and says when it is destroyed.
class OwnInput final : public RefCounted<IByteDataInput> {
public:
    explicit OwnInput(std::atomic<int>& destroyed) : destroyed(destroyed) {}
    std::uint64_t Read(std::uint8_t* buffer, std::uint64_t size) override {
        // The cap keeps memcpy inside the two letters of "ok": a size of 6 gives 2 bytes, a size
        // of 1 gives just "o".
        const std::uint64_t n = std::min<std::uint64_t>(size, 2);
        std::memcpy(buffer, "ok", n);
        return n;
    }

private:
    // Being private, the destructor rules out local objects and a delete from outside through an
    // OwnInput pointer. The object has to end through its last Release.
    ~OwnInput() override { ++destroyed; }
    // Held by reference, so the counter must outlive the object. The tests declare it before the
    // pointers, which are then destroyed first.
    std::atomic<int>& destroyed;
};

TEST(RefCountedHelper, StartsAtZeroAndTheLastReleaseDestroysOnce) {
    std::atomic<int> destroyed{0};
    auto* object = new OwnInput(destroyed);
    EXPECT_EQ(object->GetRefCount(), 0u);
    // Unlike Create, a plain new leaves the count at 0. This first smart pointer raises it to 1
    // and takes ownership.
    boost::intrusive_ptr<IByteDataInput> input(object);
    EXPECT_EQ(input->GetRefCount(), 1u);
    EXPECT_EQ(input->AddRef(), 2u);
    EXPECT_EQ(input->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    std::uint8_t buffer[2];
    EXPECT_EQ(input->Read(buffer, 2), 2u);
    input.reset();
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCountedHelper, ReferencesDroppedOnManyThreadsDestroyOnce) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> destroyed{0};
        // The raw pointer first becomes a temporary intrusive_ptr, which is copied into eight
        // slots. The count goes from 1 to 9 and settles at 8 when the temporary dies.
        std::vector<boost::intrusive_ptr<IByteDataInput>> copies(8, new OwnInput(destroyed));
        std::vector<std::thread> threads;
        // A thread works on its own slot, so no intrusive_ptr is shared between threads. What they
        // contend for is the count inside the object.
        for (auto& copy : copies)
            threads.emplace_back([&copy] {
                for (int i = 0; i < 1000; ++i)
                    boost::intrusive_ptr<IByteDataInput> more = copy;
                copy.reset();
            });
        for (auto& thread : threads)
            thread.join();
        // Whichever thread resets last destroys the object. 0 here would mean a leaked reference,
        // 2 or more a repeated destruction.
        EXPECT_EQ(destroyed, 1);
    }
}

// Two interfaces, one count: either pointer keeps the object alive.
class OwnDuplex final : public RefCounted<IByteDataInputEx, IByteDataOutputEx> {
public:
    explicit OwnDuplex(std::atomic<int>& destroyed) : destroyed(destroyed) {}
    std::uint64_t Read(std::uint8_t*, std::uint64_t) override { return 0; }
    // The data pointer is never read, which is why the test below can write 3 bytes from nullptr.
    std::uint64_t Write(const std::uint8_t*, std::uint64_t size) override { return size; }
    bool ReadRaw(std::uint8_t*, std::uint64_t, std::uint64_t* bytesRead) override {
        *bytesRead = 0;
        return false;
    }
    bool WriteRaw(const std::uint8_t*, std::uint64_t size, std::uint64_t* bytesWritten) override {
        *bytesWritten = size;
        return true;
    }
    std::uint64_t GetBufferSize() override { return 4096; }

private:
    ~OwnDuplex() override { ++destroyed; }
    std::atomic<int>& destroyed;
};

TEST(RefCountedHelper, SeveralInterfacesShareOneCount) {
    std::atomic<int> destroyed{0};
    boost::intrusive_ptr<IByteDataInputEx> input(new OwnDuplex(destroyed));
    // The two interfaces are sibling bases, so the cast has to go through the object's runtime
    // type. A failed cast gives null, which the ASSERT catches before output is used.
    boost::intrusive_ptr<IByteDataOutputEx> output(dynamic_cast<IByteDataOutputEx*>(input.get()));
    ASSERT_TRUE(output);
    EXPECT_EQ(input->GetRefCount(), 2u);
    // One reference is dropped, but output's keeps the object alive for the Write that follows.
    input.reset();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(output->Write(nullptr, 3), 3u);
    output.reset();
    EXPECT_EQ(destroyed, 1);
}

} // namespace
