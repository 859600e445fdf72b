#include <gtest/gtest.h>
#include "download/output.h"
TEST(Output, CaptureSeesEachWrite) {
  auto cap = std::make_shared<lumaret::CaptureSink>();
  auto old = lumaret::setOutput(cap);
  lumaret::outLine("a");
  lumaret::setOutput(old);
  EXPECT_EQ(cap->writes(), (std::vector<std::string>{"a", "\n"}));
}
