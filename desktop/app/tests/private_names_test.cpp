// The user's own names from small simulated PCs, the printers and saved Wi-Fi networks handed to
// the privacy filter, and the network name inside WLAN profile XML.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/app/core/windows/own_names.h"
#include "mendly/app/core/windows/printer_names.h"
#include "mendly/app/core/windows/wifi_names.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core {
namespace {

using platform::sim::SimPcBuilder;
using platform::sim::SmbiosProfile;
using platform::sim::SmbiosSystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::SimPcTest;

class OwnNamesTest : public SimPcTest {};

TEST_F(OwnNamesTest, NamesOfTheUserAndThisPc) {
  SmbiosProfile smbios;
  smbios.system = SmbiosSystem{.manufacturer = "Northwind", .product = "Aero 14", .serial = "NW3K7QF2"};
  smbios.baseboard = platform::sim::SmbiosBaseboard{.manufacturer = "Northwind", .serial = "L1HF3AB0112"};
  // The chassis repeats the system's serial, so it must not turn up again among the other serials;
  // only the base board adds a new one.
  smbios.chassis = platform::sim::SmbiosChassis{.manufacturer = "Northwind", .serial = "NW3K7QF2"};
  // The profile path expected below is not set here: the simulated PC derives it from the user
  // name.
  auto windows = open_pc(SimPcBuilder().user("ana").computer(" ANA-PC\t", "ana-pc.home").smbios(smbios));
  const OwnNames names = local_private_names(windows);
  EXPECT_EQ(names.user_name, "ana");
  EXPECT_EQ(names.profile_path, "C:\\Users\\ana");
  EXPECT_EQ(names.netbios_name, "ANA-PC") << "trimmed";
  EXPECT_EQ(names.dns_name, "ana-pc.home") << "a different host name is kept";
  EXPECT_EQ(names.serial_number, "NW3K7QF2");
  EXPECT_THAT(names.other_serials, ElementsAre("L1HF3AB0112")) << "the base board's, once";
}

TEST_F(OwnNamesTest, TheAccountsFullNameTrimmedUnlessItIsTheAccountNameAgain) {
  struct Case {
    const char* full_name;
    std::optional<std::string> want;
  };
  // The last row differs from the account name ana only in letter case, so it says nothing new and
  // gives none. An empty name and one of blanks alone also give none instead of an empty string.
  const Case cases[] = {
      {" Ana Oliveira\t", "Ana Oliveira"},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"ANA", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full_name);
    platform::sim::SimProfile profile;
    profile.user_full_name = c.full_name;
    EXPECT_EQ(local_private_names(open_pc(SimPcBuilder(std::move(profile)).user("ana"))).full_name, c.want);
  }
}

// Only equality without regard to case, after trimming, drops the host name. One more character,
// as in ana-pc2, is enough to keep it.
TEST_F(OwnNamesTest, HostNameThatIsTheNetbiosNameInAnotherCaseIsDropped) {
  EXPECT_EQ(local_private_names(open_pc(SimPcBuilder().computer("ANA-PC", "ana-pc"))).dns_name, std::nullopt);
  EXPECT_EQ(local_private_names(open_pc(SimPcBuilder().computer("ANA-PC", " ana-pc "))).dns_name,
            std::nullopt)
      << "compared after trimming";
  EXPECT_EQ(local_private_names(open_pc(SimPcBuilder().computer("ANA-PC", "ana-pc2"))).dns_name, "ana-pc2");
  // No NetBIOS name to compare with: the host name stays.
  const auto names = local_private_names(open_pc(SimPcBuilder().computer("  ", "ana-pc")));
  EXPECT_EQ(names.netbios_name, std::nullopt);
  EXPECT_EQ(names.dns_name, "ana-pc");
}

TEST_F(OwnNamesTest, ProfilePathIsKeptAsSetWhenLongerThanThreeBytes) {
  struct Case {
    const char* note;
    std::optional<std::string> value;
    std::optional<std::string> want;
  };
  // Length is counted in bytes of the value as set. A bare drive root has 3 and is dropped, since
  // looking for it would hit nearly every path on that drive. The row of white space has two
  // spaces, a tab and a letter, which makes 4, so it stays.
  const Case cases[] = {
      {"3 bytes", "C:\\", std::nullopt},
      {"4 bytes", "C:\\a", "C:\\a"},
      {"white space kept, not trimmed", "  \tx", "  \tx"},
      {"not set", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A variable that is not set and one that is set but empty are different inputs and must both
    // end as no path.
    auto windows = open_pc(SimPcBuilder().env("USERPROFILE", c.value));
    EXPECT_EQ(local_private_names(windows).profile_path, c.want);
  }
}

TEST_F(OwnNamesTest, PcWithoutFirmwareTableOrPortsHasNoSerial) {
  EXPECT_EQ(local_private_names(open_pc(SimPcBuilder())).serial_number, std::nullopt);
  // A platform without any ports must give the empty result, so each lookup has to cope with its
  // port being absent.
  EXPECT_EQ(local_private_names(platform::Platform{}), OwnNames{});
}

TEST_F(OwnNamesTest, SerialFromARawFirmwareTable) {
  // RawSMBIOSData header claiming more table than there is, then a system structure whose serial
  // is a placeholder and a chassis structure with a real one.
  std::vector<std::uint8_t> raw = {0, 3, 4, 0, 0xFF, 0, 0, 0};
  const std::vector<std::uint8_t> table = {1,   8,   0,   0,   0,   0,   0,   1,   'D', 'e', 'f', 'a', 'u',
                                           'l', 't', ' ', 's', 't', 'r', 'i', 'n', 'g', 0,   0,   3,   8,
                                           0,   0,   0,   0,   0,   1,   'C', 'H', '-', '7', '7', 0,   0};
  // The table directly follows the header. As the header claims more than follows, the walk has to
  // be bounded by the bytes at hand and not by the claimed length.
  raw.insert(raw.end(), table.begin(), table.end());
  SmbiosProfile smbios;
  smbios.raw = raw;
  // The serial is the first usable one and not always the system structure's: the placeholder is
  // passed over and the chassis steps in.
  EXPECT_EQ(local_private_names(open_pc(SimPcBuilder().smbios(smbios))).serial_number, "CH-77");
}

TEST(PrinterNames, LeavesOutBlankAndVirtualPrinters) {
  const std::vector<std::string> spooler = {
      "Microsoft Print to PDF",  // Windows' own
      "microsoft print to pdf",  // differs in letter case: a queue someone named
      "   ",                     // blank
      "",                        // no name
      "Office Laser ",           // kept with its space
      " Fax",                    // not exactly "Fax"
      "Fax",
      "OneNote for Windows 10",
      "HP LaserJet 400",
  };
  // Nine names go in and four come out, in the spooler's order. Blank is judged without the
  // surrounding white space, but a name that stays keeps its spaces, as it would otherwise no
  // longer be the spooler's name. Both fields of an entry carry that same name.
  EXPECT_THAT(
      printer_names(spooler),
      ElementsAre(InstalledPrinter{"microsoft print to pdf", "microsoft print to pdf"},
                  InstalledPrinter{"Office Laser ", "Office Laser "}, InstalledPrinter{" Fax", " Fax"},
                  InstalledPrinter{"HP LaserJet 400", "HP LaserJet 400"}));
  EXPECT_THAT(printer_names({}), IsEmpty());
}

// The comparison is with a fixed list, byte by byte, with no prefixes or patterns. A later edition
// or a redirected copy therefore counts as a real printer until its exact name is added.
TEST(IsVirtualPrinterName, ExactNamesOnly) {
  for (const char* name : {"Fax", "OneNote", "OneNote (Desktop)", "Send To OneNote 2010",
                           "Send To OneNote 2013", "Send To OneNote 2016", "Microsoft Print to PDF",
                           "OneNote for Windows 10", "Microsoft XPS Document Writer"}) {
    EXPECT_TRUE(is_virtual_printer_name(name)) << name;
  }
  for (const char* name : {"fax", "Fax ", "OneNote 2016", "Send To OneNote 2019",
                           "Microsoft XPS Document Writer (redirected 2)"}) {
    EXPECT_FALSE(is_virtual_printer_name(name)) << name;
  }
}

TEST(XmlElementText, PlainTextSearch) {
  EXPECT_EQ(xml_element_text("<a>x</a><a>y</a>", "a"), "x") << "first element";
  // An element that is there but empty gives an empty string, not nullopt. The SSID lookup below
  // meets both cases: an empty name element and a missing one each lead to the hex.
  EXPECT_EQ(xml_element_text("<a></a>", "a"), "");
  // The text ends at the first closing tag after the opening one, so the inner opening tag becomes
  // part of it.
  EXPECT_EQ(xml_element_text("<a><a>x</a></a>", "a"), "<a>x") << "no nesting";
  EXPECT_EQ(xml_element_text("</a><a>x", "a"), std::nullopt) << "closing tag only before the opening one";
  // The opening tag is looked for as the bare name in angle brackets. This is enough for the SSID,
  // name and hex elements of the profiles used here, which have no attributes.
  EXPECT_EQ(xml_element_text("<a id=\"1\">x</a>", "a"), std::nullopt) << "attributes are not understood";
  EXPECT_EQ(xml_element_text("<b>x</b>", "a"), std::nullopt);
}

// The profile's own name element stands before the SSID block on purpose: a search of the whole
// document would find it first and return "Profile Name". The block is inserted as it is, so
// callers write their own tags and entities.
std::string profile_xml(std::string_view ssid_block) {
  return "<?xml version=\"1.0\"?>\n<WLANProfile "
         "xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"
         "<name>Profile Name</name><SSIDConfig><SSID>" +
         std::string(ssid_block) + "</SSID></SSIDConfig></WLANProfile>";
}

// The name is looked for only inside the SSID block and wins over the hex whenever it is not
// empty: in the first row the hex is not even valid UTF-8, and it does not matter. Entities are
// decoded once. Decoding &amp;amp; before the others in separate passes would turn the escaped
// entity text into a plain "<".
TEST(SsidFromProfileXml, Table) {
  struct Case {
    const char* note;
    std::string xml;
    std::optional<std::string> want;
  };
  // Hex is read in pairs, must be valid UTF-8 and is then trimmed, unlike a name. In 4D+9 the pair
  // 4D gives M and +9 gives byte 9, a tab, which the trimming removes, so M is left. 2020 is two
  // spaces and trims to nothing, which counts as no name. In the last row the block ends before
  // the closing name tag, so no name is found and there is no hex to fall back on.
  const Case cases[] = {
      {"name inside the SSID block, not the profile's", profile_xml("<hex>436166E9</hex><name>Cafe</name>"),
       "Cafe"},
      {"ampersand", profile_xml("<name>Tom &amp; Jerry</name>"), "Tom & Jerry"},
      {"every entity", profile_xml("<name>&lt;a&gt; &quot;b&quot; &apos;c&apos;</name>"), "<a> \"b\" 'c'"},
      {"escaped entity text comes back as the text", profile_xml("<name>&amp;lt;</name>"), "&lt;"},
      {"name not trimmed", profile_xml("<name> Home </name>"), " Home "},
      {"empty name: hex", profile_xml("<hex>4D79</hex><name></name>"), "My"},
      {"no name: hex in lower case", profile_xml("<hex>4d79</hex>"), "My"},
      {"hex decoded as UTF-8", profile_xml("<hex>436166C3A9</hex>"), "Caf\u00E9"},
      {"hex of white space around a name is trimmed", profile_xml("<hex>204D7920</hex>"), "My"},
      {"plus sign and one digit read as that digit", profile_xml("<hex>4D+9</hex>"), "M"},
      {"hex of odd length", profile_xml("<hex>4D7</hex>"), std::nullopt},
      {"hex with a letter past F", profile_xml("<hex>4G</hex>"), std::nullopt},
      {"hex with a minus sign", profile_xml("<hex>-4</hex>"), std::nullopt},
      {"hex bytes not UTF-8", profile_xml("<hex>FF</hex>"), std::nullopt},
      {"hex of white space only", profile_xml("<hex>2020</hex>"), std::nullopt},
      {"empty hex", profile_xml("<hex></hex>"), std::nullopt},
      {"neither name nor hex", profile_xml(""), std::nullopt},
      {"no SSID block", "<WLANProfile><name>Profile Name</name></WLANProfile>", std::nullopt},
      {"SSID block never closed", "<SSID><name>Cafe</name>", std::nullopt},
      {"name element not closed inside the block", "<SSID><name>Cafe</SSID></name>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(ssid_from_profile_xml(c.xml), c.want);
  }
}

TEST(SavedWifiNames, EachNameOnceInTheOrderFound) {
  // The name goes into the XML unescaped, so it must not contain an ampersand or an angle bracket.
  const auto xml = [](std::string_view ssid) {
    return profile_xml("<name>" + std::string(ssid) + "</name>");
  };
  // Each profile offers its own name and then its network's, and a name already seen is skipped
  // across all interfaces. On the last interface Home and CorpNet are known, so only Guest is new.
  // Odd has hex of odd length and so no network name, but its profile name still counts.
  const std::vector<WlanInterfaceProfiles> interfaces = {
      {{
          {"Home", xml("Home")},               // profile named after its network: one entry
          {"Office profile", xml("CorpNet")},  // both, the profile's name first
          {"No XML", std::nullopt},            // WlanGetProfile failed: the name alone
          {"", xml("Hidden")},                 // no profile name: the network's still counts
          {"Odd", profile_xml("<hex>4D7</hex>")},
      }},
      {},  // an interface whose profile list could not be read
      {{
          {"Home", xml("Home")},  // the same profile on a second interface
          {"Guest", xml("CorpNet")},
      }},
  };
  EXPECT_THAT(saved_wifi_names(interfaces),
              ElementsAre("Home", "Office profile", "CorpNet", "No XML", "Hidden", "Odd", "Guest"));
  EXPECT_THAT(saved_wifi_names({}), IsEmpty()) << "no WLAN client";
}

}  // namespace
}  // namespace mendly::app::core
