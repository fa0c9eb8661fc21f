// Only the first holder of the instance lock counts as the first instance.
#include "support/instance_lock.h"

#include <gtest/gtest.h>

#include "tests/common/test_files.h"

namespace pelmora {
namespace {

TEST(InstanceLock, SecondHolderSeesAnotherInstance) {
    pelmora_test::TempDir dir;
    std::string path = dir.file("Pelmora.lock");
    {
        InstanceLock first(path);
        EXPECT_FALSE(first.another_instance());
        InstanceLock second(path);
        EXPECT_TRUE(second.another_instance());
    }
    InstanceLock after_first_ended(path);
    EXPECT_FALSE(after_first_ended.another_instance());
    InstanceLock unopenable(dir.file("missing/Pelmora.lock"));
    EXPECT_TRUE(unopenable.another_instance());
}

}  // namespace
}  // namespace pelmora
