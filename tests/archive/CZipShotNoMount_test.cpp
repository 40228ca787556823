// Before any mount point is set (a process of its own: the mount point is process-wide).
#include <gtest/gtest.h>

#include "CZipShot.h"

namespace {

TEST(ZipShotWithoutMountPoint, OpenForReadFailsAndFormsNoPath) {
  CZipShot z;
  EXPECT_EQ(z.OpenForRead("D:\\vol1\\m01", "Magnetics", 99, 1), -1);
  EXPECT_EQ(z.getZipFileShortName(), nullptr);
  EXPECT_FALSE(z.IsOpenedZipForRead());
  char* out = nullptr;
  unsigned long len = 0;
  EXPECT_EQ(z.readWithoutZip("Magnetics-99-1.shot", &out, &len), -100);
  std::string full;
  EXPECT_EQ(CZipShot::CreateFullPath(&full, "m01", "Magnetics", 99, 2), 0);
  EXPECT_EQ(full, "/m01/Magnetics/000000-000099/Magnetics-99-2.zip");
  EXPECT_STREQ(CZipShot::getMountPoint(), "");
}

}  // namespace
