/*
 * Runs a Ruby script as a separate process against a real server object and compares both ends of
 * the exchange. A helper thread sends one message back once five events are recorded, while the
 * main thread reads the script's output until it ends. The script's exit status and text are
 * checked first, then the recorded events.
 */
#include "server/shared/ServerRPC.h"

#include "RpcTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

using namespace Corvane::RemoteAPI;
using namespace Corvane::RemoteAPI::Testing;
using Corvane::Testing::WaitUntil;

namespace {

// A client written in another language from the byte layouts alone talks to our server.
TEST(WireClientTest, IndependentRubyClientExchangesHelloAndMessages)
{
    const std::string ruby = CORVANE_RUBY;
    if (ruby.empty() || ruby.find("NOTFOUND") != std::string::npos)
        GTEST_SKIP() << "ruby is not installed";

    // Declared before the server, which is given its address, so that it is destroyed after the
    // server.
    RecordingHandler handler;
    std::unique_ptr<IServerRPC> server(CreateServerRPC());
    handler.rpc = server.get();
    handler.autoDispatch = true;
    const uint16_t port = OpenOnFreePorts(server.get(), &handler);
    ASSERT_NE(port, 0);

    const std::string script = (Corvane::Testing::SourceDir() / "server/shared/tests/wire_client.rb").string();
    const std::string command = ruby + " '" + script + "' " + std::to_string(port) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    // Has to stop the test before the thread starts: leaving with an unjoined std::thread would
    // end the process.
    ASSERT_NE(pipe, nullptr);

    // The client waits on its back port for one message once its own are in.
    std::thread sender([&] {
        if (WaitUntil([&] { return handler.Events().size() >= 5; }))
            WaitUntil([&] { return server->Send(43, "\x01", 1); });
    });
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = ::pclose(pipe);
    sender.join();

    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "hello acknowledged\nmessages acknowledged\nback channel 43 1\n");
    const std::vector<std::string> events = handler.Events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0], "hello 1002 Wire Client");
    EXPECT_EQ(events[1], "message 2 ");
    // The explicit length keeps the embedded zero bytes: 11 characters of text, then M and three
    // zeros make 15.
    EXPECT_EQ(events[2], std::string("message 19 M\0\0\0", 15));
    EXPECT_EQ(events[3], std::string("message 37 \x80\x02\0\0\x20\xfe\xff\xff", 19));
    EXPECT_EQ(events[4], std::string("message 16 1 10 100 1 0.501961 0 \n\0", 35));
}

}
