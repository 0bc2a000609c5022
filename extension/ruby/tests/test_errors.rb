# What a host learns of a failure: the call answers false, and the extension's error line says why
# on standard error. Nothing listens on the host's ports unless a test opens them.
require_relative "helper"
require "socket"

class ErrorLinesTest < Minitest::Test
  # Another program holds the request port and answers the hello with something that is no packet.
  def test_a_transport_error_reaches_standard_error
    foreign = TCPServer.new("127.0.0.1", 7500)
    peer = nil
    answering = Thread.new do
      peer = foreign.accept
      peer.read(52 + 532)
      peer.write("HTTP/1.0 400 Bad Request\r\n\r\n")
    end
    api = GX.get_velm_rnd_api
    _out, err = capture_subprocess_io { assert_equal false, api.connect }
    assert_includes err, "GXExtension2015x64: error: RPC: received bytes 48 54 54 50 where a packet should " \
                         "start; closing the connection.\n"
    assert_equal 1, err.lines.size, err
  ensure
    api&.release
    answering&.join(5)
    peer&.close
    foreign&.close
  end
end
