/*
 * Checks how a device gets its default name and its lasting id. The name comes from the host name
 * and the id from a clock value and a process id, both tested as plain tables of input and result.
 * The tests for the stored id use a fixture that owns a temporary folder: they write a device-id
 * file there, call the loader and read the file back. A generated id cannot be known beforehand,
 * so is_new_id checks its form instead.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "p2p/device_id.hpp"
#include "p2p/device_name.hpp"

#include "p2p/support/printable.hpp"

namespace {

namespace fs = std::filesystem;

struct HostCase {
    const char* host;
    const char* name;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; otherwise it
// would dump the struct's bytes.
void PrintTo(const HostCase& c, std::ostream* os) {
    *os << p2p_test::printable(c.host);
}

class DeviceName : public testing::TestWithParam<HostCase> {};

TEST_P(DeviceName, FollowsTheSuffixAndFallbackRules) {
    EXPECT_EQ(velmora::device_name_from_host(GetParam().host), GetParam().name);
}

// Trailing ".local" is dropped repeatedly, with case respected, and the fallback is tested on what
// is left: "localhost.local" becomes "localhost" and so "Velmora device". The last host ends in a
// lone 0xE9 byte, which is not valid UTF-8, and gets the fallback too.
INSTANTIATE_TEST_SUITE_P(
    Hosts, DeviceName,
    testing::Values(HostCase{"studio", "studio"}, HostCase{"studio.local", "studio"},
                    HostCase{"studio.local.local", "studio"},
                    HostCase{"studio.LOCAL", "studio.LOCAL"},
                    HostCase{"studio.local.", "studio.local."}, HostCase{"Studio-PC", "Studio-PC"},
                    HostCase{".local", "Velmora device"},
                    HostCase{".local.local", "Velmora device"}, HostCase{"", "Velmora device"},
                    HostCase{"localhost", "Velmora device"},
                    HostCase{"localhost.local", "Velmora device"},
                    HostCase{"LOCALHOST", "LOCALHOST"}, HostCase{"Localhost", "Localhost"},
                    HostCase{"localhost.localdomain", "localhost.localdomain"},
                    HostCase{" studio ", " studio "}, HostCase{"caf\xc3\xa9", "caf\xc3\xa9"},
                    HostCase{"caf\xe9", "Velmora device"}));

struct IdCase {
    unsigned __int128 nanos;
    std::uint32_t pid;
    const char* id;
};

void PrintTo(const IdCase& c, std::ostream* os) {
    *os << c.id;
}

class MakeDeviceId : public testing::TestWithParam<IdCase> {};

TEST_P(MakeDeviceId, IsTheClockXorThePidInShortLowerCaseHex) {
    EXPECT_EQ(velmora::make_device_id(GetParam().nanos, GetParam().pid), GetParam().id);
}

// The pid changes the low 32 bits alone: 5b2d4f01 xor ffffffff is a4d2b0fe, while 18a7c3e9 above
// it stays. Nothing is padded, so 4660 with a zero clock is "1234" and zero is "0". The last case,
// 2 to the power 100, shows that the bits above 64 are kept.
INSTANTIATE_TEST_SUITE_P(Ids, MakeDeviceId,
                         testing::Values(IdCase{0, 4660, "1234"}, IdCase{0, 0, "0"},
                                         IdCase{1734400000123456789ULL, 0, "1811d39c61cbcd15"},
                                         IdCase{0x18a7c3e95b2d4f01ULL, 0xFFFFFFFF,
                                                "18a7c3e9a4d2b0fe"},
                                         IdCase{static_cast<unsigned __int128>(1) << 100, 0xABCD,
                                                "1000000000000000000000abcd"}));

class DeviceIdFile : public testing::Test {
protected:
    DeviceIdFile() {
        // A parameterised test's name holds a '/', which would leave its parent folder behind.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = fs::temp_directory_path() /
               ("velmora-device-id-" + std::to_string(getpid()) + "-" + name);
        // Clears what an earlier run with the same pid may have left. The folder itself is not
        // created here, so a test can start without one.
        fs::remove_all(dir_);
    }
    ~DeviceIdFile() override { fs::remove_all(dir_); }

    void write(const std::string& content) {
        fs::create_directories(dir_);
        // Binary mode keeps line ends byte for byte. The temporary stream closes at the end of
        // this statement, so the content is in the file before the loader runs.
        std::ofstream(dir_ / "device-id", std::ios::binary) << content;
    }
    // A missing file reads as an empty string.
    std::string file() const {
        std::ifstream in(dir_ / "device-id", std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }

    fs::path dir_;
};

// Accepts lower-case hex without leading zeros, except "0" itself; 32 digits are the most that 128
// bits can need.
bool is_new_id(const std::string& id) {
    return !id.empty() && id.size() <= 32 &&
           id.find_first_not_of("0123456789abcdef") == std::string::npos &&
           (id == "0" || id[0] != '0');
}

struct StoredCase {
    const char* content;
    const char* id;  // null: a new id replaces the file
};

void PrintTo(const StoredCase& c, std::ostream* os) {
    *os << p2p_test::printable(c.content);
}

// WithParamInterface adds the parameter alone: TestWithParam would bring in testing::Test a second
// time beside the one in DeviceIdFile.
class StoredId : public DeviceIdFile, public testing::WithParamInterface<StoredCase> {};

TEST_P(StoredId, IsReturnedTrimmedOrReplaced) {
    write(GetParam().content);
    const std::string id = velmora::load_or_create_device_id_in(dir_);
    if (GetParam().id != nullptr) {
        EXPECT_EQ(id, GetParam().id);
        EXPECT_EQ(file(), GetParam().content);  // left untouched
    } else {
        EXPECT_TRUE(is_new_id(id)) << id;
        // The new id is stored bare, without a line end.
        EXPECT_EQ(file(), id);
    }
}

// A stored id need not be hex: valid text that is not blank is kept. The last two contents are not
// valid UTF-8; the 0xC3 starts a sequence that never ends.
INSTANTIATE_TEST_SUITE_P(
    Contents, StoredId,
    testing::Values(StoredCase{"18a7c3e95b2d4f01\n", "18a7c3e95b2d4f01"},
                    StoredCase{"\r\n\t abc \n", "abc"}, StoredCase{"my laptop", "my laptop"},
                    // U+00A0, U+3000 and U+2029 are Unicode white space.
                    StoredCase{"\xc2\xa0id\xe3\x80\x80\xe2\x80\xa9", "id"},
                    StoredCase{"\xe2\x80\x8bid", "\xe2\x80\x8bid"},  // U+200B is not
                    StoredCase{"  \n \n", nullptr}, StoredCase{"", nullptr},
                    StoredCase{"\xff\xfe", nullptr}, StoredCase{"abc\xc3", nullptr}));

TEST_F(DeviceIdFile, AMissingDirectoryIsCreatedAndTheIdKept) {
    const std::string first = velmora::load_or_create_device_id_in(dir_ / "nested");
    EXPECT_TRUE(is_new_id(first)) << first;
    // The same id can come back only if the first call stored it.
    EXPECT_EQ(velmora::load_or_create_device_id_in(dir_ / "nested"), first);
}

TEST_F(DeviceIdFile, AnUnwritableDirectoryStillGivesAnId) {
    fs::create_directories(dir_);
    // A plain file in the path makes creating the folder fail even for root, whom permission bits
    // would not stop.
    std::ofstream(dir_ / "plain") << "a file where a directory would go";
    EXPECT_TRUE(is_new_id(velmora::load_or_create_device_id_in(dir_ / "plain" / "data")));
}

}  // namespace
