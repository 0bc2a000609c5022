# What a session posts to the statistics worker, read back from the worker's own record of what it
# sent (its CSV log). The worker's services are all configured, so it downloads nothing; the
# statistics service is a separate process that takes every post, as the worker stops posting after
# a few failures, and the worker's synchronous post at the end waits for it while this interpreter
# holds its lock.
require_relative "helper"
require_relative "fake_server"
require "rbconfig"
require "tmpdir"

# Answers every HTTP request with an empty 200.
class StatisticsService
  SCRIPT = <<~'RUBY'
    require "socket"
    server = TCPServer.new("127.0.0.1", 0)
    puts server.addr[1]
    $stdout.flush
    loop do
      Thread.new(server.accept) do |client|
        head = +""
        while (line = client.gets) && line != "\r\n"
          head << line
        end
        client.write("HTTP/1.1 100 Continue\r\n\r\n") if head =~ /^expect:\s*100-continue/i
        length = head[/^content-length:\s*(\d+)/i, 1].to_i
        client.read(length) if length.positive?
        client.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        client.close
      end
    end
  RUBY

  attr_reader :url

  def initialize
    @io = IO.popen([RbConfig.ruby, "-e", SCRIPT], "r")
    @url = "http://127.0.0.1:#{Integer(@io.gets)}"
  end

  def stop
    Process.kill("KILL", @io.pid)
    @io.close
  end
end

class StatisticsSessionTest < Minitest::Test
  ENVIRONMENT = %w[XDG_CONFIG_HOME XDG_CONFIG_DIRS KVSKU_LOG_OSRIN_STATS_TO_CSV_FILE KV_OVERRIDE_GA_ENABLE
                   KV_OVERRIDE_GA_TID KV_OVERRIDE_GA_URL KV_OVERRIDE_OSRIN_ENABLE KV_OVERRIDE_OSRIN_STATS_ENABLE
                   KV_OVERRIDE_OSRIN_URL KV_OVERRIDE_GLVSITE_URL KV_USE_STAGING_SERVER].freeze

  def setup
    @saved = ENVIRONMENT.to_h { |name| [name, ENV[name]] }
    @dir = Dir.mktmpdir("gx-statistics")
    @service = StatisticsService.new
    service = @service.url
    ENV.update("XDG_CONFIG_HOME" => File.join(@dir, "home"), "XDG_CONFIG_DIRS" => File.join(@dir, "system"),
               "KVSKU_LOG_OSRIN_STATS_TO_CSV_FILE" => File.join(@dir, "stats.csv"),
               "KV_OVERRIDE_GA_ENABLE" => "0", "KV_OVERRIDE_GA_TID" => "UA-1-1",
               "KV_OVERRIDE_GA_URL" => "#{service}/collect", "KV_OVERRIDE_OSRIN_ENABLE" => "1",
               "KV_OVERRIDE_OSRIN_STATS_ENABLE" => "1", "KV_OVERRIDE_OSRIN_URL" => "#{service}/stats",
               "KV_OVERRIDE_GLVSITE_URL" => nil, "KV_USE_STAGING_SERVER" => nil)
    @server = FakeServer.new
    assert_equal true, GX.enable_statistics(true)
    @api = GX.get_velm_rnd_api
    @missing = File.join(@dir, "no-such-server")
  end

  def teardown
    @api&.release
    GX.disable_statistics
    @server.stop
    @service.stop
    ENV.update(@saved)
    FileUtils.rm_rf(@dir)
  end

  # The worker's record, one text per event: "pageview <page>" or "event <category> <action>".
  def recorded
    File.readlines(File.join(@dir, "stats_client.csv"), chomp: true).drop(1).map do |line|
      t, page, category, action = line.split(",").map { |field| field.delete('"') }
      t == "pageview" ? "pageview #{page}" : "#{t} #{category} #{action}"
    end
  end

  STARTED = ["pageview /hexloft/start", "event platform hexloft 2015", "pageview /hexloft/glintview/start",
             "event glintview connect"].freeze
  MARKER = "pageview /hexloft/glintview/start"
  # The end of the statistics: the open viewer session's end, then the host's.
  ENDED = ["pageview /hexloft/glintview/end", "pageview /hexloft/end"].freeze

  def start_session
    assert_equal false, @api.start_server(@missing, "")
    assert_equal true, @api.connect
  end

  # Waits until the worker has sent what the test expects (it sends in order, one at a time).
  def wait_for_record(expected)
    deadline = Time.now + 30
    sleep 0.05 until recorded.size >= expected.size || Time.now > deadline
    assert_equal expected, recorded
  end

  # A marker after what the test did (a viewer start from another API object), then the end of the
  # statistics. The worker has sent everything before the end, whose wait for it is bounded.
  def finish(expected)
    other = GX.get_velm_rnd_api
    other.start_server(@missing, "")
    other.release
    wait_for_record(expected + [MARKER])
    assert_equal true, GX.disable_statistics
    assert_equal expected + [MARKER] + ENDED, recorded
  end

  def test_release_of_a_connected_object_posts_nothing
    start_session
    @api.release
    @api = nil
    finish(STARTED)
  end

  def test_close_posts_nothing
    start_session
    assert_equal true, @api.close
    finish(STARTED)
  end

  # The viewer session ends when the server ends the connection.
  def test_the_server_ending_the_session_posts_the_viewer_end
    start_session
    @server.stop
    ended = STARTED + ["pageview /hexloft/glintview/end"]
    wait_for_record(ended)
    finish(ended)
  end
end
