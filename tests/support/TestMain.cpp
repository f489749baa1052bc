#include <glog/logging.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The library never sets up glog; an application does, and so do tests.
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
