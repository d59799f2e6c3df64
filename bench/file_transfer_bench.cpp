// Server files through NetCall_GetFile and NetCall_SetFile against
// trm_devserver, another process, over loopback TCP (the requests go through
// the request call NetCall, connected by itself to the server of [NetCall]
// ConnectUrls), beside a plain copy of the same file over a loopback socket
// in the same run: 64 KiB request/answer chunks, and one stream. Best of
// three runs; one line per size:
//   size=<bytes> getfile_mbs=<n> setfile_mbs=<n> plain_chunked_mbs=<n> plain_stream_mbs=<n>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/plain_socket.h"
#include "client/control_exports.h"
#include "client/file_transfer.h"
#include "client/library_state.h"
#include "client/net_work_client.h"
#include "client/netcall.h"
#include "datamodel/db_request.h"
#include "testing/child_program.h"
#include "testing/temp_folder.h"

namespace {

constexpr int kRuns = 3;
constexpr size_t kChunk = 65520;

double BestMbs(size_t bytes, const std::function<bool()>& body) {
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!body()) return -1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::max(best, static_cast<double>(bytes) / (1024.0 * 1024.0) / took.count());
  }
  return best;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The plain copy: a server thread reads the file and sends it, the client
// writes what comes to a new file. Chunked: each 65520 bytes answer a
// 4-byte request; otherwise the whole file is one stream.
bool PlainCopy(const std::string& source, const std::string& target, size_t size, bool chunked) {
  uint16_t port = 0;
  const int listener = plain::Listen(port);
  if (listener < 0) return false;
  std::thread server([&] {
    const int peer = accept(listener, nullptr, nullptr);
    plain::SetOptions(peer, 10000);
    const int file = open(source.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(kChunk);
    uint32_t request = 0;
    for (size_t done = 0; done <= size;) {
      if (chunked && !plain::ReceiveAll(peer, reinterpret_cast<uint8_t*>(&request), 4)) break;
      const ssize_t got = read(file, buffer.data(), buffer.size());
      if (got < 0) break;
      if (got > 0 && !plain::SendAll(peer, buffer.data(), static_cast<size_t>(got))) break;
      done += static_cast<size_t>(got);
      if (static_cast<size_t>(got) < kChunk) break;
    }
    close(file);
    close(peer);
  });
  const int fd = plain::Connect(port, 10000);
  const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<uint8_t> buffer(kChunk);
  size_t received = 0;
  bool ok = fd >= 0 && out >= 0;
  while (ok && received < size) {
    const uint32_t request = 1;
    if (chunked && !plain::SendAll(fd, reinterpret_cast<const uint8_t*>(&request), 4)) ok = false;
    const size_t want = std::min(kChunk, size - received);
    if (ok && chunked) ok = plain::ReceiveAll(fd, buffer.data(), want);
    ssize_t got = static_cast<ssize_t>(want);
    if (ok && !chunked) ok = (got = recv(fd, buffer.data(), buffer.size(), 0)) > 0;
    if (ok) ok = write(out, buffer.data(), static_cast<size_t>(got)) == got;
    received += ok ? static_cast<size_t>(got) : 0;
  }
  if (fd >= 0) close(fd);
  if (out >= 0) close(out);
  server.join();
  close(listener);
  return ok;
}

}  // namespace

int main() {
  testing_support::TempFolder serverFolder("trmfilesrv"), local("trmfilebench");
  std::ofstream(serverFolder.Native("trm_devserver.ini"))
      << "[Server]\nListenUrls=tcp://127.0.0.1:0\nDiscoveryPort=0\n";
  testing_support::ChildProgram server(TRM_DEVSERVER_PATH, {serverFolder.Path()});
  const std::string url = server.ReadValue("listening");
  if (url.empty()) {
    std::fprintf(stderr, "file_transfer_bench: trm_devserver did not start\n");
    return 1;
  }
  const std::string ini = local.Windows("BENCH.INI");
  std::memcpy(szINIFILE, ini.c_str(), ini.size() + 1);
  std::ofstream(local.Native("BENCH.INI")) << "[NetCall]\r\nLogLevel=1\r\nConnectUrls=" << url << "\r\n";
  NetWorkClient::Options options;
  options.discovery.target = {platform::kLoopbackAddress, 9};  // never asked: connected by address
  SetNetWorkClientOptions(options);
  SetDbNetCall(&NetCall);
  int failures = 0;
  for (const size_t size : {size_t{1} << 20, size_t{16} << 20}) {
    std::vector<uint8_t> content(size);
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const std::string source = local.Native("source.bin");
    if (!WriteFile(source, content)) return 1;
    const std::string sourceText = local.Windows("source.bin");
    const std::string targetText = local.Windows("target.bin");
    const double setMbs = BestMbs(size, [&] {
      char name[260];
      return NetCall_SetFile(7 | filetransfer::kReplace, sourceText.c_str(), name) == 0;
    });
    const double getMbs = BestMbs(size, [&] {
      std::remove(local.Native("target.bin").c_str());
      char path[260];
      std::strcpy(path, targetText.c_str());
      return NetCall_GetFile(7 | filetransfer::kCallerPath, "source.bin", path) == 0;
    });
    const double chunkedMbs = BestMbs(size, [&] { return PlainCopy(source, local.Native("plain.bin"), size, true); });
    const double streamMbs = BestMbs(size, [&] { return PlainCopy(source, local.Native("plain.bin"), size, false); });
    if (getMbs < 0 || setMbs < 0 || chunkedMbs < 0 || streamMbs < 0) ++failures;
    std::printf("size=%zu getfile_mbs=%.1f setfile_mbs=%.1f plain_chunked_mbs=%.1f plain_stream_mbs=%.1f\n", size,
                getMbs, setMbs, chunkedMbs, streamMbs);
    std::fflush(stdout);
  }
  NetCallQuit();
  server.CloseInput();
  server.Wait();
  szINIFILE[0] = '\0';
  return failures == 0 ? 0 : 1;
}
