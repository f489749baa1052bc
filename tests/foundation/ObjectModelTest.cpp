#include <OrvaneIO/OrvaneIO.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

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
    const IRefCountable* raw = input.detach();
    EXPECT_EQ(raw->Release(), 0u);
}

// Every interface pointer to one object reaches the same count.
TEST(ObjectModel, InterfacesShareOneCount) {
    std::string text;
    boost::intrusive_ptr<IDataOutput> output = DataOutputString::Create(&text);
    boost::intrusive_ptr<IByteDataOutput> bytes(output.get());
    boost::intrusive_ptr<const IRefCountable> root(output.get());
    EXPECT_EQ(output->GetRefCount(), 3u);
    output.reset();
    EXPECT_EQ(bytes->GetRefCount(), 2u);
    EXPECT_EQ(bytes->Write(reinterpret_cast<const std::uint8_t*>("x"), 1), 1u);
    bytes.reset();
    EXPECT_EQ(root->GetRefCount(), 1u);
    EXPECT_EQ(text, "x");
}

TEST(ObjectModel, EveryStreamIsReachedThroughItsInterfaces) {
    const std::uint8_t block[4] = {1, 2, 3, 4};
    std::string in = "data", out;
    const boost::intrusive_ptr<IDataInput> inputs[] = {
        DataInputMemory::Create(block, sizeof block), DataInputString::Create(&in), DataInputFF::Create("x")};
    const boost::intrusive_ptr<IDataOutput> outputs[] = {DataOutputString::Create(&out), DataOutputFF::Create("y")};
    for (const auto& input : inputs) {
        boost::intrusive_ptr<IByteDataInput> bytes(input.get());
        ILockable* lock = input.get();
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
    std::thread other([&] { result = output->TryLock() ? 1 : 0; });
    other.join();
    EXPECT_EQ(result, 0);
    // Recursive for its holder.
    EXPECT_TRUE(output->TryLock());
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
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([input] {
            for (int i = 0; i < 10000; ++i) {
                boost::intrusive_ptr<IDataInput> copy = input;
                (void)copy;
            }
        });
    for (auto& thread : threads)
        thread.join();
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
    EXPECT_EQ(output->Write(buffer, 6), 6u);
    EXPECT_EQ(out, "abcdef");
}

} // namespace
