/*
 * Checks the way from a resolved mDNS service to a peer record, without using the network. One
 * table covers the key cut from the full service name, and another the choice of one address among
 * several. The record tests then combine address, port, TXT properties and a given time; service()
 * builds their input, and they pass the key in themselves.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "p2p/mdns_peers.hpp"
#include "p2p/mdns_types.hpp"

#include "p2p/support/printable.hpp"

namespace {

using boost::asio::ip::make_address;

struct KeyCase {
    const char* full_name;
    const char* key;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.full_name;
}

class PeerKey : public testing::TestWithParam<KeyCase> {};

TEST_P(PeerKey, DropsEveryTrailingServiceType) {
    EXPECT_EQ(velmora::peer_key(GetParam().full_name), GetParam().key);
}

// The suffix counts with its leading and its final full stop, and is cut again while the rest
// still ends in it. With two full stops in the middle, the first cut leaves
// "x._velmora-sync._tcp.local.", which is cut to "x"; with one, the rest lacks its final full stop
// and stays. A name that is nothing but the suffix gives an empty key.
INSTANTIATE_TEST_SUITE_P(
    Names, PeerKey,
    testing::Values(KeyCase{"velmora-a-1._velmora-sync._tcp.local.", "velmora-a-1"},
                    KeyCase{"x._velmora-sync._tcp.local.._velmora-sync._tcp.local.", "x"},
                    KeyCase{"x._velmora-sync._tcp.local._velmora-sync._tcp.local.",
                            "x._velmora-sync._tcp.local"},
                    KeyCase{"x._http._tcp.local.", "x._http._tcp.local."},
                    KeyCase{"._velmora-sync._tcp.local.", ""},
                    KeyCase{"_velmora-sync._tcp.local.", "_velmora-sync._tcp.local."},
                    KeyCase{"a.b._velmora-sync._tcp.local.", "a.b"}));

struct AddressCase {
    std::vector<const char*> addresses;
    const char* chosen;  // null: none
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << "[";
    for (const char* address : c.addresses) {
        *os << " " << address;
    }
    *os << " ]";
}

class ChooseAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ChooseAddress, PrefersIpv4ThenRoutableIpv6) {
    std::vector<boost::asio::ip::address> addresses;
    for (const char* text : GetParam().addresses) {
        addresses.push_back(make_address(text));
    }
    const auto chosen = velmora::choose_address(addresses);
    if (GetParam().chosen == nullptr) {
        // The text after << is evaluated only when the check fails, that is, when chosen holds an
        // address to print.
        EXPECT_FALSE(chosen.has_value()) << chosen->to_string();
    } else {
        // ASSERT rather than EXPECT, since the next line reads through the optional.
        ASSERT_TRUE(chosen.has_value());
        EXPECT_EQ(chosen->to_string(), GetParam().chosen);
    }
}

// An IPv4 address wins wherever it stands, and the first of several is taken. Link-local IPv6 is
// fe80::/10, which reaches up to febf, so febf::1 is passed over and fec0::1 is the first prefix
// beyond it. The last case expects the shortened form of the address.
INSTANTIATE_TEST_SUITE_P(Sets, ChooseAddress,
                         testing::Values(AddressCase{{"fd00::1", "10.0.0.2"}, "10.0.0.2"},
                                         AddressCase{{"10.0.0.3", "10.0.0.2"}, "10.0.0.3"},
                                         AddressCase{{"fe80::1"}, nullptr},
                                         AddressCase{{}, nullptr},
                                         AddressCase{{"fe80::1", "fd00::1"}, "fd00::1"},
                                         AddressCase{{"febf::1"}, nullptr},
                                         AddressCase{{"fec0::1"}, "fec0::1"},
                                         AddressCase{{"2001:db8:0:0:0:0:0:1"}, "2001:db8::1"}));

// Has one routable address, so that the outcome of the record tests depends on the TXT properties.
velmora::ResolvedService service(std::vector<velmora::TxtProperty> txt) {
    return {"velmora-b-2._velmora-sync._tcp.local.",
            40123,
            {make_address("10.200.0.2")},
            std::move(txt)};
}

struct TxtCase {
    std::vector<velmora::TxtProperty> txt;
    const char* name;
    const char* kind;
};

void PrintTo(const TxtCase& c, std::ostream* os) {
    *os << "[";
    // A property without a value is printed differently from one whose value is empty, as the two
    // are separate cases.
    for (const auto& property : c.txt) {
        *os << property.key << "="
            << (property.value ? p2p_test::printable(*property.value) : "(no value)") << " ";
    }
    *os << "]";
}

class PeerRecordFromTxt : public testing::TestWithParam<TxtCase> {};

TEST_P(PeerRecordFromTxt, TakesLabelAndKindOrTheirDefaults) {
    const auto now = std::chrono::steady_clock::now();
    // The time is passed in, so last_seen can be compared exactly.
    const auto record = velmora::peer_record(service(GetParam().txt), "velmora-b-2", now);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->name, GetParam().name);
    EXPECT_EQ(record->kind, GetParam().kind);
    EXPECT_EQ(record->addr, "10.200.0.2");
    EXPECT_EQ(record->port, 40123);
    EXPECT_EQ(record->last_seen, now);
}

// Keys match as a whole and without regard to case, and the first of two equal keys wins. The
// defaults, the peer's key and "desktop", stand in for absent properties only: a label that is
// empty, has no value or is not valid UTF-8 gives an empty name.
INSTANTIATE_TEST_SUITE_P(
    Properties, PeerRecordFromTxt,
    testing::Values(TxtCase{{{"label", "Kim's PC"}, {"kind", "laptop"}}, "Kim's PC", "laptop"},
                    TxtCase{{}, "velmora-b-2", "desktop"}, TxtCase{{{"label", ""}}, "", "desktop"},
                    TxtCase{{{"label", std::nullopt}}, "", "desktop"},
                    TxtCase{{{"LABEL", "caps"}, {"Kind", "phone"}}, "caps", "phone"},
                    TxtCase{{{"label", "first"}, {"label", "second"}}, "first", "desktop"},
                    TxtCase{{{"label", "bad\xff"}}, "", "desktop"},
                    TxtCase{{{"labels", "x"}, {"kin", "y"}}, "velmora-b-2", "desktop"}));

TEST(PeerRecord, NoneWithoutAUsableAddress) {
    velmora::ResolvedService linked_only = service({});
    // Replaces the routable address, leaving a link-local one that cannot be chosen.
    linked_only.addresses = {make_address("fe80::1")};
    EXPECT_FALSE(velmora::peer_record(linked_only, "k", std::chrono::steady_clock::now()));
}

}  // namespace
