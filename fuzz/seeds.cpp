// Writes the seed corpus of every fuzz target, made by the library's own
// writers: seeds <folder> fills <folder>/<target>/ with small valid inputs.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Network/discovery_datagram.h"
#include "Network/frame_header.h"
#include "Network/handshake.h"
#include "Network/message_sender.h"
#include "Network/peer_info.h"
#include "Network/request_manager.h"
#include "Network/testing/channel.h"
#include "Network/testing/connection_pair.h"
#include "Network/testing/requests.h"
#include "Network/url.h"
#include "base/admin_batch.h"
#include "base/base64.h"
#include "base/binstream.h"
#include "base/ini_list.h"
#include "client/server_time_layout.h"
#include "client/sntp_query.h"
#include "base/intl.h"
#include "base/printable_encoding.h"
#include "base/little_endian.h"
#include "client/testing/pe_image.h"
#include "datamodel/field_converters.h"
#include "datamodel/schema_records.h"
#include "datamodel/text_convert.h"
#include "devserver/login_answers.h"
#include "devserver/netcall_message.h"
#include "devserver/seed.h"
#include "datamodel/profile.h"
#include "Network/shm_channel.h"
#include "fuzz/net_support.h"
#include "platform/netbios_session.h"
#include "platform/registry.h"
#include "platform/code_trust.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each maker function below builds byte strings for one fuzz target and hands them to a Corpus,
// which writes each as a separate file in that target's folder. Files are numbered from seed-1 per
// object, so a second Corpus on the same folder would start over and overwrite the first one's
// files. A rerun replaces files of the same number and leaves higher-numbered ones in place.
class Corpus {
 public:
  // Not explicit on purpose of use: main passes {top, "name"} straight to a maker's Corpus
  // parameter. The folder exists as soon as the object does, even when the maker then adds
  // nothing.
  Corpus(const std::filesystem::path& top, const std::string& target) : folder_(top / target) {
    std::filesystem::create_directories(folder_);
  }
  void Add(const Bytes& bytes) {
    // Binary mode keeps "\r\n" and zero bytes as they are on platforms that translate line ends.
    // The count goes up before use, so the first name is seed-1.
    std::ofstream out(folder_ / ("seed-" + std::to_string(++count_)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Takes the length from the string, not from a terminator, so texts with zero bytes inside are
  // written whole.
  void Add(const std::string& text) { Add(Bytes(text.begin(), text.end())); }
  // Puts a selector byte in front of the data, for targets that choose what to run by their first
  // byte. The peer record target, for one, takes lowest bit 0 as a record and 1 as a list.
  void Add(uint8_t first, const Bytes& rest) {
    Bytes bytes{first};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    Add(bytes);
  }
  void Add(uint8_t first, const std::string& rest) { Add(first, Bytes(rest.begin(), rest.end())); }

 private:
  const std::filesystem::path folder_;
  int count_ = 0;
};

Bytes Join(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

void IniList(Corpus corpus) {
  for (char separator : {',', ';', '|'}) {
    char line[256];
    TPIniString writer(line, sizeof line, separator);
    writer.P("texte");
    // This text holds all three separators, so whichever one the line uses, a value contains it.
    writer.P("a,b;c|d");
    writer.P(int32_t{-42});
    writer.P(uint32_t{0xBEEF});
    writer.P(1.5e20);
    writer.P(0.25);
    writer.P(-7ll);
    // The largest 64-bit unsigned value, 2^64 - 1, which no signed type of that width can hold.
    writer.P(18446744073709551615ull);
    writer.P("  espacé  ");
    // The separator goes first as the selector byte, so the target can read the line with the one
    // it was written with.
    corpus.Add(static_cast<uint8_t>(separator), std::string(line));
  }
}

void PrintableEncoding(Corpus corpus) {
  // The count 13 takes in the literal's own terminator: 4 escaped bytes and 8 characters make 12,
  // so this data ends in a zero byte.
  for (const std::string& data : {std::string("x"), std::string("mot de passe"),
                                  std::string("\x01\x02\xFF\x80 binaire", 13)}) {
    // Four characters for each group of three bytes begun, one spare group, and the terminator.
    // For 13 bytes that is 4 * (5 + 1) + 1 = 25. The printable encoding target sizes its buffer by
    // the same formula.
    std::vector<char> encoded(4 * ((data.size() + 2) / 3 + 1) + 1);
    EncodeString(encoded.data(), data.data(), static_cast<int16_t>(data.size()));
    corpus.Add(std::string(encoded.data()));
  }
  corpus.Add(std::string("valeur en clair"));
}

void Base64(Corpus corpus) {
  // Lengths 0, 1, 2 and 3 go through each remainder of a three-byte group. The last text needs its
  // explicit length because it begins with a zero byte; 14 again includes the literal's
  // terminator.
  for (const std::string& data : {std::string(""), std::string("a"), std::string("ab"),
                                  std::string("abc"), std::string("\x00\xFF\x10 any bytes", 14)})
    corpus.Add(EncodeBase64String(data.data(), static_cast<uint32_t>(data.size())));
}

// Compresses the text in one call at the given level and returns just the bytes produced.
Bytes RawDeflate(const std::string& text, int level) {
  z_stream stream{};
  // Negative window bits make zlib write bare deflate data, without its header and checksum. The
  // raw inflate target reads the same form.
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound is asked for after the init because it depends on the stream's settings. With that
  // much room, a single Z_FINISH call can complete the stream.
  Bytes out(deflateBound(&stream, text.size()));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // The buffer was sized for the worst case; the unused end must go, or it would follow the
  // compressed data in the seed.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void RawInflate(Corpus corpus) {
  std::string repeated;
  // 200 lines of 8 characters, 1600 bytes in all. The number wraps at 7, so the text repeats every
  // 56 bytes and gives the compressor long matches.
  for (int i = 0; i < 200; ++i) repeated += "ligne " + std::to_string(i % 7) + "\n";
  corpus.Add(RawDeflate("", 6));
  corpus.Add(RawDeflate("une phrase courte", 0));  // a stored block
  corpus.Add(RawDeflate(repeated, 1));              // fixed codes
  corpus.Add(RawDeflate(repeated, 9));              // dynamic codes
}

void Md5(Corpus corpus) {
  corpus.Add(std::string("\x03"));
  // MD5 works in 64-byte blocks; 200 letters fill more than three of them, while the seed before
  // has nothing after its first byte.
  corpus.Add(std::string("\x40") + std::string(200, 'm'));
}

// Copies up to the first zero byte and leaves the terminator out. Data with zero bytes inside must
// be built as Bytes instead.
Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

void IntlScan(Corpus corpus) {
  // Settings byte 0x10: '.' decimal, no thousands, day-month-year, 24-hour
  // clock; then the reader: 0 numbers, 1 dates, 2 times, 3 date and time,
  // 4 telephone numbers, 5 amounts.
  const uint8_t settings = 0x10;
  char text[64];
  // The same buffer serves the print calls in turn, so each result has to be added to the corpus
  // before the next one is printed.
  Intl::PrintNum(-123456, std::span<char>(text), Intl::kNumThousands);
  corpus.Add(Join({settings, 0}, Text(text)));
  Intl::PrintFloat(1234.5, std::span<char>(text), 2, Intl::kFloatThousands);
  corpus.Add(Join({settings, 5}, Text(text)));
  Intl::PrintDate(PackDate(2024, 5, 12), std::span<char>(text), 1);
  // Date seeds have five more bytes between the reader number and the text than the other readers'
  // seeds. Leaving them out would make the target take the start of the date for them.
  corpus.Add(Join({settings, 1, 0, 0, 0, 0, 0}, Text(text)));   // no reference
  corpus.Add(Join({settings, 1, 1, 0, 0, 0, 0}, Text("120524")));  // today's century
  Intl::PrintTime(TDTime{0}, std::span<char>(text), Intl::kTimeSeconds);
  corpus.Add(Join({settings, 2}, Text("10h30")));
  corpus.Add(Join({0x30, 2}, Text("10:30 PM")));  // 12-hour clock with markers
  corpus.Add(Join({settings, 3}, Text("12/05/2024 10:30:15")));
  corpus.Add(Join({settings, 4}, Text("01-23-45-67-89")));
}

void Binstream(Corpus corpus) {
  // Type codes, one per value, then the values.
  Bytes values;
  TVectorWriter writer(values);
  const GUID id{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  // The casts and braces pick the writer's overload, and with it the width of each value. The
  // order must match the type codes below: the bool comes first, 'c' last.
  writer << true << id << static_cast<long double>(2.5) << -1.25 << 3.5f << uint64_t{1} << int64_t{-2}
         << uint32_t{3} << int32_t{-4} << uint16_t{5} << int16_t{-6} << uint8_t{7} << int8_t{-8}
         << u'é' << 'c';
  // The leading 15 equals the number of values written above; codes 0 to 14 follow, one per value
  // in writing order. A value added or moved above needs the same change here, or the later values
  // are read as other types.
  const Bytes types = {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  corpus.Add(Join(types, values));
}

Bytes Written(const CUrl& url) {
  Bytes bytes;
  TVectorWriter writer(bytes);
  url.Write(writer);
  return bytes;
}

Bytes Written(const PeerInfo& record) {
  Bytes bytes;
  TVectorWriter writer(bytes);
  record.Write(writer);
  return bytes;
}

void Url(Corpus corpus) {
  corpus.Add(Written(CUrl(u"tcp://127.0.0.1:4100")));
  corpus.Add(Written(CUrl(u"mem", u"pair-0")));
  corpus.Add(Written(CUrl()));
}

// Builds a complete current-version record in which only the name varies. The id is fixed, so the
// seeds come out the same on each run.
PeerInfo Record(std::u16string name) {
  PeerInfo record(PeerInfo::Blank{});
  // The peer record target compares a record with its second reading only from this version on, so
  // an older number here would skip that check.
  record.version = PeerInfo::kVersion;
  record.instanceId = {7, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  record.name = std::move(name);
  record.computerName = u"POSTE-1";
  record.urls = {CUrl(u"tcp://127.0.0.1:4100"), CUrl(u"mem://serveur")};
  record.appData = {1, 2, 3};
  record.extraWords[3] = 9;
  return record;
}

void PeerInfos(Corpus corpus) {
  corpus.Add(0, Written(Record(u"serveur")));
  PeerInfo old(PeerInfo::Blank{});
  // A version-1 record is written with fields that its reader skips, so reading stops before the
  // end of these bytes. It is kept out of the list below, since the target leaves a list unchecked
  // once it finds an older record in it.
  old.version = 1;
  old.name = u"ancien";
  corpus.Add(0, Written(old));
  Bytes list;
  TVectorWriter writer(list);
  WritePeerInfoList(writer, {Record(u"un"), Record(u"deux")});
  corpus.Add(1, list);
}

void DiscoveryDatagrams(Corpus corpus) {
  Bytes request;
  TVectorWriter requestWriter(request);
  WriteDiscoverRequest(requestWriter, DiscoverRequest{u"GV17"});
  corpus.Add(0, request);
  Bytes reply;
  TVectorWriter replyWriter(reply);
  WriteDiscoverReply(replyWriter, DiscoverReply{u"GV17", {Record(u"un"), Record(u"deux")}});
  corpus.Add(1, reply);
}

// Exchange 1 and 2 of a handshake as a peer sends them.
Bytes Exchanges(const PeerInfo& record, uint64_t position) {
  const Bytes bytes = Written(record);
  const auto size = static_cast<uint32_t>(bytes.size());
  // The two equal lengths say that the whole message travels in this one frame.
  Bytes stream = nettest::Frame(nettest::Header(Handshake::kMarker, size, size, 0), bytes);
  // The writer continues on the stream that already holds the frame. The second exchange is plain
  // fields without a frame header: a size, a zero and the 64-bit position.
  TVectorWriter writer(stream);
  writer << uint32_t{Handshake::ResumeBlock::kSize} << uint32_t{0} << position;
  return stream;
}

void Handshakes(Corpus corpus) {
  corpus.Add(1, Exchanges(Record(u"poste"), 0));      // to a server end
  corpus.Add(0, Exchanges(Record(u"serveur"), 512));  // to a client end
}

// The frames a channel writes for `messages`, taken from the other end.
Bytes ChannelStream(const std::vector<uint32_t>& sizes) {
  nettest::CConnectionPair pair(fuzz::Pool());
  auto channel = std::make_shared<CMessageSender>(pair[0]);
  channel->Start();
  uint64_t expected = 0;
  std::vector<std::shared_ptr<IOperation>> sends;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The operations are kept in the vector until the function returns, so they outlive the
    // sending. The index varies the pattern from message to message.
    sends.push_back(channel->Send(nettest::PatternMessage(sizes[i], static_cast<uint32_t>(i)), nullptr));
    sends.back()->Start(false);
    expected += sizes[i];
  }
  // Until every message byte is in whole frames.
  Bytes stream;
  // Parses the stream from its start each time, because a drain may end in the middle of a frame
  // and the next one complete it.
  const auto carried = [&stream] {
    uint64_t bytes = 0;
    for (const auto& frame : nettest::ParseFrames(stream)) bytes += frame.chunk.size();
    return bytes;
  };
  // After five seconds the function returns what has arrived, so a stalled sender cannot hang the
  // seed run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (carried() < expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Bytes more = pair.Drain(0);
    stream.insert(stream.end(), more.begin(), more.end());
  }
  return stream;
}

void ChannelReceive(Corpus corpus) {
  corpus.Add(ChannelStream({5}));
  // The empty message adds nothing to the awaited total, which is 43 bytes here.
  corpus.Add(ChannelStream({0, 40, 3}));
  corpus.Add(ChannelStream({20000}));
  // Probe and abort frames carry no message bytes, so they are built by hand instead of being
  // awaited from a sender.
  corpus.Add(Join(nettest::Frame(nettest::Header(9, 0, 0, 0, FrameHeader::kProbe)),
                  nettest::Frame(nettest::Header(10, 0, 0, 0, FrameHeader::kAbort))));
}

// The length byte limits a message to 255 bytes, trailer included; 256 would be stored as 0 and
// the message then read as further list entries.
Bytes Listed(const Bytes& message) { return Join({static_cast<uint8_t>(message.size())}, message); }

void RequestTrailers(Corpus corpus) {
  corpus.Add(Listed(nettest::WireMessage("une demande", 17, 1)));
  // An intermediate answer and the final one to the pending request (number 0
  // stands for it), then a message that is dropped.
  corpus.Add(Join(Join(Listed(nettest::WireMessage("partie", 0, 0, 1)),
                       Listed(nettest::WireMessage("fin", 0, 0, 0))),
                  Listed(nettest::WireMessage("x", 5, 0))));
}

// A channel header with a block being read, then a connect record posting
// a braced pair name.
void ShmHeaders(Corpus corpus) {
  ProtocolMemory::ConnectRecord record{};
  record.sequence = 1;
  const std::u16string name = u"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
  // Copies the characters without a terminator; the zeroed record supplies whatever follows them.
  std::copy(name.begin(), name.end(), record.name);
  Bytes bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  const ChannelHeader header{0, 100, 40};
  // Written second because it lies over the first bytes of the record. In the other order the
  // record would wipe out the header, and the seed keeps the record's size either way.
  std::memcpy(bytes.data(), &header, sizeof header);
  corpus.Add(bytes);
}

// Session messages of 3 and 0 bytes, read with 16-byte buffers in pieces of
// at most 5 bytes (the first two bytes choose them).
void NetbiosSessions(Corpus corpus) {
  // Each byte is one less than the size it chooses: 15 gives 16-byte buffers, 4 gives pieces of at
  // most 5 bytes.
  Bytes stream{15, 4};
  for (const std::string message : {"abc", ""}) {
    const platform::SessionHeader header = platform::MakeSessionHeader(static_cast<uint32_t>(message.size()));
    stream.insert(stream.end(), header.length, header.length + sizeof header.length);
    stream.insert(stream.end(), message.begin(), message.end());
  }
  corpus.Add(stream);
}

// Lines the data model writes: a CLIENTS record with a name through ';' and
// '6', and the same as a tab line read with memos ('5'); the second byte
// also picks the field that DB_WriteField reads.
void Str2Data(Corpus corpus) {
  Intl::LoadSettings();
  db::CLIENTS client{};
  client.TI = 42;
  textconv::NameToField(client.Nom_Prenom, "DUPONT", "Marie");
  // Copies 16 bytes, the 15 digits and their terminator.
  std::memcpy(client.No_SS, "185077512345608", 16);
  // Writes the line with the given separator and puts the table number and the choice byte in
  // front. The choice must name a reading that suits that separator.
  const auto add = [&](uint8_t choice, char separator) {
    std::string line;
    textconv::DataToLine(db::CLIENTS::kTableId, &client, separator, line);
    corpus.Add(Join({db::CLIENTS::kTableId, choice}, Text(line.c_str())));
  };
  add(0, ';');
  add(1, '\t');
  add(3, '6');
  std::string tabs;
  textconv::DataToLine(db::CLIENTS::kTableId, &client, '\t', tabs);
  // Added by hand because here the choice and the separator differ: the line is written with tabs,
  // but choice 2 reads it with memos.
  corpus.Add(Join({db::CLIENTS::kTableId, 2}, Text(tabs.c_str())));
  // The shift binds before the or, so the byte is 0x80 | 0x10 = 0x90. Its two low bits are 0, the
  // same choice as the ';' line above, and the 4 sits in the bits over them.
  corpus.Add(Join({db::PRODUIT::kTableId, 0x80 | 4 << 2}, Text("20240131235959;Doliprane;")));
}

// NetCall requests to the development server, one per kind of answer: an
// echo, selects by mode and by key, inserts of one and two rows, an update,
// a delete, profile writes and reads, and a temporary-table select.
void DevserverRequests(Corpus corpus) {
  auto message = [](uint32_t code, Bytes payload) {
    return devserver::BuildReply(static_cast<int32_t>(code), payload);  // the same layout as a request
  };
  // Makes a four-byte payload, low byte first, whatever the machine's byte order.
  auto u32 = [](uint32_t value) {
    Bytes bytes(4);
    StoreLittle(bytes.data(), value);
    return bytes;
  };
  Bytes product(314, 0), stprod(294, 0);
  // The rows are zero except for the number in their first four bytes. The select and the other
  // row requests below use the same number, so they can concern the same product.
  StoreLittle(product.data(), uint32_t{3000001});
  StoreLittle(stprod.data(), uint32_t{3000001});
  corpus.Add(message(0x20001, Bytes{'e', 'c', 'h', 'o'}));
  corpus.Add(message(0x40000, {}));
  corpus.Add(message(0x40100, {}));
  corpus.Add(message(0x44700, u32(3000001)));
  corpus.Add(message(0x40600, u32(3)));
  corpus.Add(message(0x60020, stprod));
  // Two rows of 294 bytes, 588 in all: the first carries the number above, the second is filled
  // with ones.
  corpus.Add(message(0x160220, Join(stprod, Bytes(294, 1))));
  corpus.Add(message(0x70000, product));
  corpus.Add(message(0x79000, Join(product, u32(3000002))));
  corpus.Add(message(0x80000, product));
  corpus.Add(message(0x30000, Join(product, u32(0))));
  corpus.Add(message(0xE0114, Bytes(76, 0)));
  corpus.Add(message(0xE0000, {}));
  corpus.Add(message(0xF0054, Bytes{1}));
  corpus.Add(message(0xF007B, Join(Join(u32(0x700), u32(5)), product)));
  corpus.Add(message(0x110000, Join(Join(u32(0), u32(1)), Bytes{'b', 'l', 'o', 'b'})));
  corpus.Add(message(0x100001, u32(1)));
  corpus.Add(message(0x100000, u32(1)));
  corpus.Add(message(0xF00C7, Join(Join(u32(11), u32(64)), Join(u32(0), u32(64)))));
}

// Profile replies: sections of whole rows, ending early, complete with both
// site records, and with a count past the end.
void ProfileReplies(Corpus corpus) {
  // The tables must exist before the first reply is built, since the row sizes come from them;
  // they are deleted again at the end.
  CreateProfileTables();
  // Writes the sections one after another, each as a length and its rows, then the tail. The
  // length counts bytes, not rows: two rows of 100 bytes would be announced as 200. Each section
  // is filled with its own number plus one, so rows in the wrong section stand out.
  const auto reply = [](int sections, int rows, size_t tail) {
    Bytes bytes;
    for (int s = 0; s < sections; ++s) {
      const uint32_t length = static_cast<uint32_t>(rows) * db_prf[s]->itemSize;
      const auto* count = reinterpret_cast<const uint8_t*>(&length);
      bytes.insert(bytes.end(), count, count + 4);
      bytes.resize(bytes.size() + length, static_cast<uint8_t>(s + 1));
    }
    bytes.resize(bytes.size() + tail, 0x5A);
    return bytes;
  };
  corpus.Add(Bytes{});
  corpus.Add(reply(13, 2, 0));
  corpus.Add(reply(30, 1, sizeof(DsAddSystem) + sizeof(DsMartCoeff)));
  Bytes past = reply(3, 1, 0);
  // Low byte first this is 0xFFFFFFF0, far more than the 40 bytes that follow. The profile target
  // expects status 1792 for it, and the fourth section keeps the whole rows those 40 bytes hold.
  const uint8_t huge[] = {0xF0, 0xFF, 0xFF, 0xFF};
  past.insert(past.end(), huge, huge + 4);
  past.resize(past.size() + 40, 1);
  corpus.Add(past);
  DeleteProfileTables();
}

void AdminBatches(Corpus corpus) {
  // An empty line and empty fields lie between complete commands. The next seed has a line with
  // nothing but a separator, and its last line has no line end.
  corpus.Add("CopyFile|C:\\a.txt|C:\\b.txt\r\nStartService|Srv|-x\r\n\r\nWriteIniString|S|||C:\\x.ini\r\n");
  corpus.Add("DeleteFile|x|y\r\n|\r\nCreateProcess|/bin/sh|sh -c \"x\"|/tmp|1");
}

void Registries(Corpus corpus) {
  platform::RegistryData data;
  // The map key is the lowercase form of the path stored in the entry, and value names follow the
  // same rule. The two are typed separately here and must be kept in step.
  data["2\\system"].path = "2\\System";
  // The explicit length is needed because the second byte is zero and would otherwise end the
  // text.
  data["2\\system"].values["lanamap"] = {"LanaMap", {platform::kRegBinary, std::string("\x01\x00\x01\x03", 4)}};
  data["2\\system"].values[""] = {"", platform::TextValue("x")};
  data["0\\prog.id\\clsid"].path = "0\\Prog.Id\\CLSID";
  data["0\\prog.id\\clsid"].values["n"] = {"N", platform::DwordValue(60000)};
  corpus.Add(platform::FormatRegistry(data));
}

void SqlReplies(Corpus corpus) {
  // Row count, column count with the low byte first, then the cell texts row by row, each with its
  // terminator so that an empty cell still takes one byte.
  const auto reply = [](int32_t rows, uint16_t columns, std::initializer_list<const char*> texts) {
    Bytes bytes;
    const auto* count = reinterpret_cast<const uint8_t*>(&rows);
    bytes.insert(bytes.end(), count, count + 4);
    bytes.push_back(static_cast<uint8_t>(columns));
    bytes.push_back(static_cast<uint8_t>(columns >> 8));
    for (const char* text : texts) bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
    return bytes;
  };
  corpus.Add(reply(1, 1, {"42"}));
  corpus.Add(reply(2, 3, {"1", "2024-01-31", "abc", "2", "", "x"}));
  // Announces three cells and brings two, so the reply ends before its count is met.
  corpus.Add(reply(3, 1, {"a", "b"}));
  corpus.Add(reply(0, 0, {}));
}

void CatalogueParams(Corpus corpus) {
  const auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  corpus.Add(text("N-abcdefgh-dnp,11,GROUPEMENT_Catalogue_A,21,R-abcdefgh-otc,31"));
  // The third name has quotes around a comma, so splitting at each comma would cut it in two. The
  // seed after it is an empty file.
  corpus.Add(text("GROUPEMENT_Catalogue_A,1,GROUPEMENT_Catalogue_B,2,x\",\"y,3"));
  corpus.Add(text(""));
}

// The development server's login answers: whole, with a notice, cut short.
void LoginReplies(Corpus corpus) {
  std::string error;
  const std::unique_ptr<devserver::Store> store = devserver::Store::Open(":memory:", error);
  // Without a seeded store there is nothing to answer from, and the folder stays empty.
  if (!store || !devserver::SeedIfFresh(*store)) return;
  devserver::LoginAnswers login(*store, [] { return std::string("SERVEUR"); });
  // The commands go to the same object, so what one sets can still be in force at the next login.
  // A login that gives no reply adds no seed.
  for (const char* command : {"version 8.1.78", "notice 4 Fermeture ce soir", "short on"}) {
    login.Command(command);
    if (const auto reply = login.Login(34)) corpus.Add(reply->data);
  }
}

void VersionBlocks(Corpus corpus) {
  using namespace testing_support;
  corpus.Add(PeImageWithVersion(WideVersionBlock("1.2.3.4")));
  corpus.Add(PeImageWithVersion(NarrowVersionBlock("8.1.80"), true));
  // The block alone, with no program image around it.
  corpus.Add(WideVersionBlock("5.6"));
}

void WorkstationLists(Corpus corpus) {
  // result word, buffer size, then 16-byte records
  const auto answer = [](int32_t result, uint16_t room, std::initializer_list<const char*> names) {
    Bytes bytes(6);
    std::memcpy(bytes.data(), &result, 4);
    std::memcpy(bytes.data() + 4, &room, 2);
    for (const char* name : names) {
      uint8_t record[16] = {};
      // Shorter names are padded with zeros; one of 16 characters or more fills the record and has
      // no terminator.
      std::memcpy(record, name, std::min<size_t>(std::strlen(name), 16));
      bytes.insert(bytes.end(), record, record + 16);
    }
    return bytes;
  };
  // 48 is exactly three records of 16 bytes. The second name is the first again in lower case,
  // with a backslash before it and blanks after.
  corpus.Add(answer(48, 64, {"POSTE1", "\\poste1  ", "ADMIN"}));
  // The result 20 is neither a multiple of 16 nor within the room of 8, though two whole records
  // follow.
  corpus.Add(answer(20, 8, {"CAISSE", "X"}));
  corpus.Add(answer(-4, 16, {}));
}

void IdleAnswers(Corpus corpus) {
  for (const uint32_t r : {0x20080u, 0x4000u, 0x100u, 0x80u, 0u, 0x80024180u}) {
    Bytes bytes(4);
    std::memcpy(bytes.data(), &r, 4);
    corpus.Add(bytes);
  }
}

void NetCallReplies(Corpus corpus) {
  const auto reply = [](int32_t result, const std::string& data) {
    return devserver::BuildReply(result, Bytes(data.begin(), data.end()));
  };
  corpus.Add(reply(0, ""));
  corpus.Add(reply(5, "0123456789"));
  // The length 6 keeps the zero byte after "Stock". The text of the next seed is passed without
  // its terminator. Both results have the top bit set and become negative in the cast.
  corpus.Add(reply(static_cast<int32_t>(0x8003F001), std::string("Stock\0", 6)));
  corpus.Add(reply(static_cast<int32_t>(0x84000012), "\x01" "xsans fin"));
}

// The request's transmit bytes, then a reply that echoes them, and one that
// does not.
void SntpReplies(Corpus corpus) {
  const NtpPacket request = MakeSntpRequest(0xE6B0A27F'12345678);
  NtpPacket reply{};
  // In NTP's first byte this is no leap warning, version 4 and mode 4, a server's answer.
  reply.leapVersionMode = 0x24;
  reply.stratum = 2;
  // A server returns the client's transmit time as the originate time, which is how a client
  // matches an answer to its request.
  std::memcpy(reply.originateTime, request.transmitTime, 8);
  EncodeNtpTimestamp(3870333568.25, reply.receiveTime);
  EncodeNtpTimestamp(3870333568.5, reply.transmitTime);
  Bytes bytes(request.transmitTime, request.transmitTime + 8);
  const auto* raw = reinterpret_cast<const uint8_t*>(&reply);
  corpus.Add(Join(bytes, Bytes(raw, raw + sizeof reply)));
  // One changed bit is enough to break the match. The pointer still looks at the reply, so the
  // second seed picks up the change.
  reply.originateTime[0] ^= 1;
  corpus.Add(Join(bytes, Bytes(raw, raw + sizeof reply)));
}

// A reply of a server an hour ahead in Paris summer time, and one with a
// time beyond any year.
void ServerTimeReplies(Corpus corpus) {
  ServerTimeReply reply{};
  reply.workstationTime = 1778580000;
  // 3600 seconds after the workstation's time, the hour of the comment above.
  reply.serverTime = 1778583600;
  // Biases are minutes to add to local time to reach UTC. The two together make -120, which is
  // UTC+2, and zone id 2 says that daylight time is in force.
  reply.zone.Bias = -60;
  reply.zone.DaylightBias = -60;
  reply.zone.zoneId = 2;
  const char16_t name[] = u"Paris";
  std::memcpy(reply.zone.StandardName, name, sizeof name);
  const auto* raw = reinterpret_cast<const uint8_t*>(&reply);
  corpus.Add(Bytes(raw, raw + sizeof reply));
  reply.serverTime = INT64_MAX;
  corpus.Add(Bytes(raw, raw + sizeof reply));
}

// Code files from the server: one sealed with a key made here, one unsealed.
void CodeTrust(Corpus corpus) {
  const std::filesystem::path keys = std::filesystem::temp_directory_path() / "trm_seed_keys";
  std::filesystem::create_directories(keys);
  const std::string privateKey = (keys / "private.pem").string();
  // The key pair is new on each run, so the sealed seed differs from run to run. If no pair can be
  // made, just the unsealed seed is written.
  if (platform::MakeCodeKeyPair(privateKey, (keys / "public.pem").string())) {
    const std::string content = "exemple de programme";
    corpus.Add(platform::SealCodeImage(reinterpret_cast<const uint8_t*>(content.data()), content.size(), privateKey));
  }
  // Removes the folder on both paths, so the private key does not stay on disk.
  std::filesystem::remove_all(keys);
  corpus.Add(std::string("sans bloc"));
}

// Answers {i32 result, u16 length, bytes}: the open, two chunks.
void FileChunkAnswers(Corpus corpus) {
  auto answer = [](Bytes& out, int32_t result, const std::string& bytes) {
    uint8_t head[6];
    StoreLittle(head, static_cast<uint32_t>(result));
    StoreLittle(head + 4, static_cast<uint16_t>(bytes.size()));
    out.insert(out.end(), head, head + 6);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  Bytes bytes;
  answer(bytes, 0, "");
  answer(bytes, 5, "abcde");
  corpus.Add(bytes);
  // The buffer still holds the first seed, so the second is the same 17 bytes followed by a 6-byte
  // answer with a negative result and no data.
  answer(bytes, -4, "");
  corpus.Add(bytes);
}

// File requests: a download's open (code index 6), a module's first request
// (index 9), a chunk read (index 2).
void DevserverFileRequests(Corpus corpus) {
  auto message = [](Bytes payload, uint32_t index) {
    // The trailer is added as zeros behind the payload, and the code index goes into its first
    // four bytes.
    payload.resize(payload.size() + devserver::kTrailerSize, 0);
    StoreLittle(payload.data() + payload.size() - devserver::kTrailerSize, index);
    return payload;
  };
  // A 32-byte head that starts with 1, then the name and its terminator: 38 bytes before the
  // trailer.
  Bytes open(32, 0);
  StoreLittle(open.data(), uint32_t{1});
  for (const char c : std::string("a.txt")) open.push_back(static_cast<uint8_t>(c));
  open.push_back(0);
  corpus.Add(message(open, 6));
  Bytes module(34, 0);
  // Copies the 9 characters alone; the zeros already in the 34-byte block end the name.
  std::memcpy(module.data(), "Bprog.exe", 9);
  corpus.Add(message(module, 9));
  corpus.Add(message(Bytes{0, 0, 0, 0x40}, 2));
}

// Instruction files: a move and the two starts.
void UpdaterInfos(Corpus corpus) {
  // The lengths 47 and 18 count the zero byte written at the end of each text but not the
  // literal's own terminator. They must be counted again when a text changes; without them the
  // string would stop at the first zero byte.
  corpus.Add(std::string("M/tmp/upd1.tmp\0/opt/g/PROG.EXE\0EGALVORN.EXE /x\0", 47));
  corpus.Add(std::string("Erivadovo /:::RES\0", 18));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path top = argv[1];
  // The second text is the folder name and has to be the one under which the target's corpus is
  // looked up. Each brace pair makes a fresh Corpus, so numbering starts at 1 in each folder.
  IniList({top, "ini_list"});
  PrintableEncoding({top, "printable_encoding"});
  Base64({top, "base64"});
  RawInflate({top, "raw_inflate"});
  Md5({top, "md5"});
  IntlScan({top, "intl_scan"});
  Binstream({top, "binstream"});
  Url({top, "url"});
  PeerInfos({top, "peer_info"});
  DiscoveryDatagrams({top, "discovery_datagram"});
  Handshakes({top, "handshake"});
  ChannelReceive({top, "channel_receive"});
  RequestTrailers({top, "request_trailer"});
  ShmHeaders({top, "shm_header"});
  NetbiosSessions({top, "netbios_session"});
  Str2Data({top, "str2data"});
  DevserverRequests({top, "devserver_request"});
  ProfileReplies({top, "profile_reply"});
  AdminBatches({top, "admin_batch"});
  Registries({top, "registry"});
  SqlReplies({top, "sql_reply"});
  CatalogueParams({top, "catalogue_param"});
  SntpReplies({top, "sntp_reply"});
  ServerTimeReplies({top, "server_time_reply"});
  LoginReplies({top, "login_answer"});
  VersionBlocks({top, "version_block"});
  WorkstationLists({top, "workstation_list"});
  IdleAnswers({top, "idle_answer"});
  NetCallReplies({top, "netcall_reply"});
  CodeTrust({top, "code_trust"});
  FileChunkAnswers({top, "file_chunk_answer"});
  DevserverFileRequests({top, "devserver_file_request"});
  UpdaterInfos({top, "updater_info"});
  return 0;
}
