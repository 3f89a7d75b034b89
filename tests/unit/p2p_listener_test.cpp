/*
 * Checks velmora::instance_name, which joins "velmora", the device name and the device id with
 * hyphens and turns full stops in the name into hyphens.
 */
#include <gtest/gtest.h>

#include "p2p/listener.hpp"

#include "p2p/support/printable.hpp"

namespace {

struct InstanceCase {
    const char* device_name;
    const char* instance;
};

void PrintTo(const InstanceCase& c, std::ostream* os) {
    *os << p2p_test::printable(c.device_name);
}

class InstanceName : public testing::TestWithParam<InstanceCase> {};

TEST_P(InstanceName, TurnsFullStopsIntoHyphens) {
    EXPECT_EQ(velmora::instance_name(GetParam().device_name, "18a7c3e95b2d4f01"),
              GetParam().instance);
}

// Only the full stops change: "a.b.c" becomes "a-b-c", while spaces, capitals and the two UTF-8
// bytes of the accented letter pass through as they are.
INSTANTIATE_TEST_SUITE_P(
    Names, InstanceName,
    testing::Values(InstanceCase{"studio", "velmora-studio-18a7c3e95b2d4f01"},
                    InstanceCase{"studio.lab", "velmora-studio-lab-18a7c3e95b2d4f01"},
                    InstanceCase{"a.b.c", "velmora-a-b-c-18a7c3e95b2d4f01"},
                    InstanceCase{"Velmora device", "velmora-Velmora device-18a7c3e95b2d4f01"},
                    InstanceCase{"Caf\xc3\xa9.Lab", "velmora-Caf\xc3\xa9-Lab-18a7c3e95b2d4f01"}));

}  // namespace
