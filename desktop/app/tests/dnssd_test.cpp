// DNS-SD browse and resolve: the instance label, the query table and its two callbacks fed by
// hand, and whole browses against the simulated PC's announcements with scripted delays, error
// statuses, duplicates, failing starts and answers that come after the cancel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mendly/app/functions/windows/printers/dnssd/dnssd.h"
#include "mendly/base/text.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimAnnouncement;
using platform::sim::SimDnsSd;
using platform::sim::SimPcBuilder;

std::u16string wide(std::string_view text) {
  return base::text::utf8_to_utf16(text);
}

TEST(InstanceLabel, TakesTheInstancesOwnNameAndUndoesItsEscapes) {
  struct Case {
    const char* note;
    const char* full_name;
    const char* type;
    std::optional<std::string> want;
  };
  // The names are C++ literals, so a doubled backslash is one character at run time: "HP 4\\.0"
  // reaches the function as HP 4\.0 and comes back as HP 4.0. A row wants nullopt when the name
  // does not end in the asked type plus .local, or when nothing but blanks stands before that
  // ending.
  const Case cases[] = {
      {"plain", "Office HP._ipp._tcp.local", "_ipp._tcp", "Office HP"},
      {"trailing dots go", "Office HP._ipp._tcp.local..", "_ipp._tcp", "Office HP"},
      {"suffix ignoring ASCII case", "Office HP._IPP._TCP.LOCAL", "_ipp._tcp", "Office HP"},
      {"an escaped dot", "HP 4\\.0._ipp._tcp.local", "_ipp._tcp", "HP 4.0"},
      {"an escaped backslash", "a\\\\b._ipp._tcp.local", "_ipp._tcp", "a\\b"},
      // "\\." is first read as a backslash and an escaped dot, then nothing is left to undo.
      {"dot escape first", "a\\\\.b._ipp._tcp.local", "_ipp._tcp", "a\\.b"},
      {"other escapes stay", "a\\032b._ipp._tcp.local", "_ipp._tcp", "a\\032b"},
      {"another type", "Office HP._ipps._tcp.local", "_ipp._tcp", std::nullopt},
      {"no label before the suffix", "._ipp._tcp.local", "_ipp._tcp", std::nullopt},
      {"only the suffix", "_ipp._tcp.local", "_ipp._tcp", std::nullopt},
      {"a blank label", "  ._ipp._tcp.local", "_ipp._tcp", std::nullopt},
      {"kept untrimmed", " HP ._ipp._tcp.local", "_ipp._tcp", " HP "},
      {"not .local", "Office HP._ipp._tcp.lan", "_ipp._tcp", std::nullopt},
  };
  for (const auto& c : cases) {
    // Every row goes through the one check below, so the note is what tells a failing row from the
    // others.
    SCOPED_TRACE(c.note);
    EXPECT_EQ(instance_label(c.full_name, c.type), c.want);
  }
}

TEST(DnssdQueryTable, IdsAreFreshAndEntriesAreTakenOnce) {
  const auto a = next_query_id();
  const auto b = next_query_id();
  EXPECT_NE(a, 0u);
  // Ids must keep rising, not just differ: AnswersAfterTheCancelFindNothing walks a whole range of
  // them to look for leftovers.
  EXPECT_GT(b, a);
  register_query(a, dnssd_query::Names{{"x"}});
  register_query(a, dnssd_query::Pending{});  // replaces
  // Registering the same id twice overwrites, so the Names entry is gone and only Pending comes
  // back. Taking also removes, which is why the second take of the same id gives nothing, just
  // like b, which was never registered.
  EXPECT_EQ(take_query(a), QueryState(dnssd_query::Pending{}));
  EXPECT_EQ(take_query(a), std::nullopt);
  EXPECT_EQ(take_query(b), std::nullopt);
}

platform::DnsRecordListPtr ptr_records(std::initializer_list<std::u16string> names) {
  platform::DnsRecordListPtr list(new platform::DnsRecordList);
  // The first record is not of the PTR type but has its name field filled in. A callback that read
  // the name without checking the type would add it, and the exact comparisons in the callers
  // would fail.
  list->records.push_back({.type = 33, .ptr_name_host = u"not a ptr._ipp._tcp.local"});
  for (const auto& name : names) list->records.push_back({.type = platform::kDnsTypePtr, .ptr_name_host = name});
  return list;
}

TEST(DnssdCallbacks, BrowseAnswersGrowTheirOwnEntryOnly) {
  const auto id = next_query_id();
  register_query(id, dnssd_query::Names{});
  // The hex escape stops at the dot, which leaves one lone high surrogate. It has no UTF-8 form,
  // so the stored name carries the replacement character U+FFFD instead, the bytes EF BF BD in the
  // expected value.
  const std::u16string unpaired = u"A\xD800._ipp._tcp.local";
  // The third name repeats the first exactly and is dropped, so this answer adds two names. Later
  // answers append to the same entry, because the callback does not take it out of the table.
  dnssd_browse_callback(0, id, ptr_records({u"A._ipp._tcp.local", u"a._ipp._tcp.local", u"A._ipp._tcp.local"}));
  // Of these three only the unpaired name is stored: the one of 1025 units is too long and the
  // empty one names nothing.
  dnssd_browse_callback(0, id, ptr_records({std::u16string(1025, u'x'), std::u16string(), unpaired}));
  dnssd_browse_callback(1460, id, ptr_records({u"Late._ipp._tcp.local"}));  // a failing status keeps nothing
  // A successful status may come without a list; that adds nothing and must not disturb what was
  // collected before.
  dnssd_browse_callback(0, id, nullptr);
  // Exact comparison here: the case variant stays for the browse to fold.
  EXPECT_EQ(take_query(id), QueryState(dnssd_query::Names{
                                {"A._ipp._tcp.local", "a._ipp._tcp.local", "A\xEF\xBF\xBD._ipp._tcp.local"}}));

  // Gone or of another kind: the answer is dropped (and freed).
  dnssd_browse_callback(0, id, ptr_records({u"B._ipp._tcp.local"}));
  EXPECT_EQ(take_query(id), std::nullopt);
  // The same id is used again with another kind of entry. A browse answer must leave Pending as it
  // is and not turn it into Names.
  register_query(id, dnssd_query::Pending{});
  dnssd_browse_callback(0, id, ptr_records({u"B._ipp._tcp.local"}));
  EXPECT_EQ(take_query(id), QueryState(dnssd_query::Pending{}));
}

TEST(DnssdCallbacks, ResolveAnswersKeepBoundedTxtPairs) {
  platform::DnsServiceInstancePtr instance(new platform::DnsServiceInstance);
  instance->instance_name = u"Office._ipp._tcp.local";
  instance->host_name = u"PRN1.local.";
  instance->ip4_address = std::array<std::uint8_t, 4>{192, 168, 1, 77};
  instance->port = 631;
  instance->keys.emplace();
  instance->values.emplace();
  // Keys and values are two arrays matched by index, so both are always pushed together. A value
  // of nullopt stands for a key without a value and keeps the arrays in step.
  const auto add = [&](std::u16string key, std::optional<std::u16string> value) {
    instance->keys->push_back(std::move(key));
    instance->values->push_back(std::move(value));
  };
  add(u"Note", u"Upstairs");
  add(u"", u"empty key");
  // Each limit is tried from both sides: a key of 65 characters is dropped and one of 64 kept, a
  // value of 513 is dropped with its key and one of 512 kept.
  add(std::u16string(65, u'k'), u"long key");
  add(std::u16string(64, u'K'), u"key at the limit");
  add(u"big", std::u16string(513, u'v'));
  add(u"edge", std::u16string(512, u'v'));
  add(u"none", std::nullopt);
  // Seven pairs come before this loop, so each number is also the pair's index: k7 sits at 7 and
  // k63 is the 64th pair. The loop runs on to k79 to go past the reading limit.
  for (int i = 7; i < 80; ++i) add(wide("k" + std::to_string(i)), u"x");
  // Windows' count is read only as far as both arrays go.
  instance->property_count = 1000;

  const auto id = next_query_id();
  register_query(id, dnssd_query::Pending{});
  // The callback takes ownership of the instance, so it must not be used here after the move.
  dnssd_resolve_callback(0, id, std::move(instance));
  auto state = take_query(id);
  ASSERT_TRUE(state.has_value());
  const auto* resolved = std::get_if<ResolvedInstance>(&*state);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(resolved->instance_name, "Office._ipp._tcp.local");
  EXPECT_EQ(resolved->host_name, "PRN1.local.");  // the browse trims it later
  EXPECT_EQ(resolved->port, 631);
  ASSERT_GE(resolved->txt.size(), 5u);
  // Keys are stored in lower case while values keep their letters: "Note" becomes "note", and the
  // 64 capital K in the next check come back as small ones.
  EXPECT_EQ(resolved->txt[0], (std::pair<std::string, std::string>{"note", "Upstairs"}));
  EXPECT_EQ(resolved->txt[1].first, std::string(64, 'k'));
  EXPECT_EQ(resolved->txt[2], (std::pair<std::string, std::string>{"edge", std::string(512, 'v')}));
  EXPECT_EQ(resolved->txt[3], (std::pair<std::string, std::string>{"none", ""}));
  // 64 considered, 3 of them dropped; k63 is the last one read.
  EXPECT_EQ(resolved->txt.size(), 61u);
  EXPECT_EQ(resolved->txt.back().first, "k63");
}

TEST(DnssdCallbacks, AFailedResolveLeavesItPendingAndBrowsesAreNotTouched) {
  const auto id = next_query_id();
  register_query(id, dnssd_query::Pending{});
  // The instance is not null here, so the status alone has to keep it from being stored.
  dnssd_resolve_callback(9002, id, platform::DnsServiceInstancePtr(new platform::DnsServiceInstance));
  EXPECT_EQ(take_query(id), QueryState(dnssd_query::Pending{}));

  register_query(id, dnssd_query::Names{{"x"}});
  dnssd_resolve_callback(0, id, platform::DnsServiceInstancePtr(new platform::DnsServiceInstance));
  EXPECT_EQ(take_query(id), QueryState(dnssd_query::Names{{"x"}}));
  // A late answer for an entry already taken is only freed.
  dnssd_resolve_callback(0, id, platform::DnsServiceInstancePtr(new platform::DnsServiceInstance));
  EXPECT_EQ(take_query(id), std::nullopt);
}

SimAnnouncement announced(std::string instance, std::string type, std::string host, std::uint16_t port,
                          std::optional<std::string> ipv4 = std::nullopt) {
  SimAnnouncement a;
  a.instance = std::move(instance);
  a.type = std::move(type);
  a.host = std::move(host);
  a.port = port;
  a.ipv4 = std::move(ipv4);
  return a;
}

class BrowsingTheLink : public core::testing::SimPcTest {
 protected:
  platform::Platform pc(SimDnsSd services) { return open_pc(SimPcBuilder().dns_sd(std::move(services))); }

  // Two types make one dnssd_browse call start two browses; the counts of failed browses below are
  // measured against this.
  static constexpr std::string_view kTypes[] = {"_ipp._tcp", "_pdl-datastream._tcp"};
};

TEST_F(BrowsingTheLink, ResolvesWhatItHeardOnceIgnoringCase) {
  SimDnsSd services;
  auto office = announced("Office HP", "_ipp._tcp", "PRN1234.local.", 631, "192.168.1.77");
  office.txt = {{"ty", "HP Alpha Pro Q404dn"}, {"UUID", "x"}};
  // The repeated announcements must not lead to a second service.
  office.duplicates = 2;
  services.announcements.push_back(office);
  // The same name in other letters: the first heard is kept. With a trailing dot it is another
  // name at this step, and resolves to the same label.
  auto shouted = announced("OFFICE HP", "_ipp._tcp", "prn1234.local", 631);
  // The delays of 10, 20 and 30 ms fix the order in which names are heard, and the results are
  // checked in that order. They have to stay well under the browse time of 200 ms.
  shouted.browse_delay_ms = 10;
  services.announcements.push_back(shouted);
  auto dot = announced("", "_ipp._tcp", "prn1234.local", 631);
  dot.full_name = "Office HP._ipp._tcp.local.";
  dot.browse_delay_ms = 20;
  services.announcements.push_back(dot);
  auto v6 = announced("Hall", "_pdl-datastream._tcp", "hall.local", 9100);
  v6.browse_delay_ms = 30;
  services.announcements.push_back(v6);
  auto dotted = announced("HP 4.0", "_ipp._tcp", "hp4.local", 631, "192.168.1.78");
  services.announcements.push_back(dotted);
  const auto windows = pc(services);

  const BrowseResult result = dnssd_browse(windows, kTypes, 200ms, 1s);
  EXPECT_EQ(result.failed_browses, 0u);
  EXPECT_EQ(result.unresolved, 0u);
  // Five announcements give four services, since "OFFICE HP" folds into the first. The two without
  // a delay come first, then the name with the trailing dot, then Hall.
  ASSERT_EQ(result.services.size(), 4u);
  // The host comes back in lower case without its trailing dot, and the TXT key "UUID" as "uuid".
  EXPECT_EQ(result.services[0],
            (FoundService{.name = "Office HP",
                          .service_type = "_ipp._tcp",
                          .host = "prn1234.local",
                          .txt = {{"ty", "HP Alpha Pro Q404dn"}, {"uuid", "x"}},
                          .port = 631,
                          .ipv4 = std::array<std::uint8_t, 4>{192, 168, 1, 77}}));
  EXPECT_EQ(result.services[1].name, "HP 4.0");
  EXPECT_EQ(result.services[2].name, "Office HP");
  EXPECT_EQ(result.services[3].name, "Hall");
  EXPECT_EQ(result.services[3].service_type, "_pdl-datastream._tcp");
  EXPECT_EQ(result.services[3].ipv4, std::nullopt);
}

TEST_F(BrowsingTheLink, ResolvesAtMost64) {
  SimDnsSd services;
  for (int i = 0; i < 70; ++i) {
    services.announcements.push_back(announced("P" + std::to_string(i), "_ipp._tcp", "p.local", 631));
  }
  const BrowseResult result = dnssd_browse(pc(services), kTypes, 200ms, 2s);
  EXPECT_EQ(result.services.size(), 64u);
  // Names over the limit are still reported: 70 heard less 64 resolved leaves 6.
  EXPECT_EQ(result.unresolved, 6u);
}

TEST_F(BrowsingTheLink, FailingStartsAndAnswersAreCounted) {
  SimDnsSd services;
  services.failing_browses = {"_pdl-datastream._tcp"};
  auto erring = announced("Erring", "_ipp._tcp", "e.local", 631);
  erring.resolve_status = 9002;
  auto refused = announced("Refused", "_ipp._tcp", "r.local", 631);
  refused.resolve_start_fails = true;
  auto bad_browse = announced("Bad", "_ipp._tcp", "b.local", 631);
  // A browse answer with an error status never yields its name, so "Bad" is not heard at all and
  // does not count as unresolved.
  bad_browse.browse_status = 1460;
  auto odd = announced("Odd", "_ipp._tcp", "o.local", 631);
  odd.full_name = "Odd._other._tcp.local";  // no label in either name
  services.announcements = {erring, refused, bad_browse, odd, announced("Good", "_ipp._tcp", "g.local", 631)};

  const auto started = std::chrono::steady_clock::now();
  // The browse takes 100 ms and the resolves may take 400 ms more, which gives the 500 ms checked
  // below. Opening the PC falls inside the measured time too, which can only lengthen it, so only
  // a lower bound is checked.
  const BrowseResult result = dnssd_browse(pc(services), kTypes, 100ms, 400ms);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.failed_browses, 1u);
  ASSERT_EQ(result.services.size(), 1u);
  EXPECT_EQ(result.services[0].name, "Good");
  EXPECT_EQ(result.unresolved, 3u);  // the error, the start that failed, the name without a label
  // The resolve that answered with an error kept the wait going until the deadline.
  EXPECT_GE(took, 500ms);
}

TEST_F(BrowsingTheLink, AllBrowsesFailingStillTakesTheBrowseTime) {
  SimDnsSd services;
  services.failing_browses = {"_ipp._tcp", "_pdl-datastream._tcp"};
  // This service would resolve if its browse had started, so the empty result comes from the
  // failing starts.
  services.announcements = {announced("Good", "_ipp._tcp", "g.local", 631)};
  const auto started = std::chrono::steady_clock::now();
  const BrowseResult result = dnssd_browse(pc(services), kTypes, 150ms, 1s);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  EXPECT_EQ(result.failed_browses, 2u);
  EXPECT_TRUE(result.services.empty());
  // A default-made Platform has nothing to browse with; each type then counts as a failed browse.
  EXPECT_EQ(dnssd_browse(platform::Platform{}, kTypes, 1ms, 1ms).failed_browses, 2u);
}

TEST_F(BrowsingTheLink, AnswersAfterTheCancelFindNothing) {
  SimDnsSd services;
  auto slow = announced("Slow", "_ipp._tcp", "s.local", 631);
  slow.resolve_delay_ms = 400;  // after the resolve's deadline
  slow.after_cancel = true;
  auto late = announced("Late", "_ipp._tcp", "l.local", 631);
  late.browse_delay_ms = 250;  // after the browse
  late.after_cancel = true;
  services.announcements = {slow, late};
  const auto windows = pc(services);

  // The ids drawn by the browse lie between these two calls. If the first call returns 40, the
  // browse can draw from 41 on, and whatever last returns is above all it drew.
  const auto first = next_query_id() + 1;
  const BrowseResult result = dnssd_browse(windows, kTypes, 100ms, 100ms);
  const auto last = next_query_id();
  EXPECT_TRUE(result.services.empty());
  // Slow was heard but had no answer by the deadline, so it counts. Late was not heard before the
  // browse ended, so it does not.
  EXPECT_EQ(result.unresolved, 1u);
  // The late answers arrive now; none of them brings back an entry of the finished call.
  std::this_thread::sleep_for(400ms);
  for (auto id = first; id < last; ++id) EXPECT_EQ(take_query(id), std::nullopt) << id;
}

TEST_F(BrowsingTheLink, TwoBrowsesAtOnceKeepTheirOwnAnswers) {
  SimDnsSd services;
  services.announcements = {announced("One", "_ipp._tcp", "one.local", 631),
                            announced("Two", "_uscan._tcp", "two.local", 80)};
  const auto windows = pc(services);
  BrowseResult other;
  // Both calls run at once over the one query table, and their types do not overlap, so a service
  // in the wrong result means an answer reached the wrong entry.
  std::thread scanner([&] {
    constexpr std::string_view kScan[] = {"_uscan._tcp"};
    other = dnssd_browse(windows, kScan, 100ms, 500ms);
  });
  const BrowseResult printers = dnssd_browse(windows, kTypes, 100ms, 500ms);
  // The other thread writes its result without a lock; it may be read only after this join.
  scanner.join();
  ASSERT_EQ(printers.services.size(), 1u);
  EXPECT_EQ(printers.services[0].name, "One");
  ASSERT_EQ(other.services.size(), 1u);
  EXPECT_EQ(other.services[0].name, "Two");
}

}  // namespace
}  // namespace mendly::app::functions
