# Calls that wait on the network let the interpreter's other threads run, an interrupt ends the
# wait, and the calls on one API object take turns. Nothing listens on the host's ports unless a
# test opens them.
require_relative "helper"
require_relative "fake_server"
require "rbconfig"
require "socket"

class BlockingTest < Minitest::Test
  class Stop < StandardError; end

  def setup
    @api = GX.get_velm_rnd_api
  end

  def teardown
    @api&.release
  end

  def seconds
    start = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    yield
    Process.clock_gettime(Process::CLOCK_MONOTONIC) - start
  end

  TICKS = 20

  # Starts the block on a thread that dies quietly of what it raises, waits until the thread waits
  # (its call then holds the interpreter's lock no more), then lets a thread tick every 10 ms until
  # it ticked TICKS times, or for 5 seconds at most. Answers the first thread and the ticks.
  def waiting_call(&block)
    thread = quiet_thread(&block)
    deadline = Time.now + 10
    sleep 0.01 until thread.status != "run" || Time.now > deadline
    ticks = 0
    ticker = Thread.new do
      loop do
        ticks += 1
        sleep 0.01
      end
    end
    deadline = Time.now + 5
    sleep 0.01 until ticks >= TICKS || Time.now > deadline
    ticker.kill.join
    [thread, ticks]
  end

  # A thread that runs the block and dies quietly of what it raises.
  def quiet_thread(&block)
    Thread.new do
      Thread.current.report_on_exception = false
      block.call
    end
  end

  # Stops the thread with Stop; answers how long it took to end.
  def interrupt(thread)
    seconds do
      thread.raise(Stop)
      assert_raises(Stop) { thread.join(10) }
    end
  end

  def test_connect_without_a_server_lets_other_threads_run_and_an_interrupt_ends_it
    connecting, ticks = waiting_call { @api.connect }
    assert connecting.alive?, "connect retries for 20 seconds"
    assert_operator ticks, :>=, TICKS, "the other thread ran"
    assert_operator interrupt(connecting), :<, 1
    assert_equal false, @api.is_connected
  end

  # A script in an interpreter of its own, which loads the module as `api`, in which nothing but the
  # script runs: signals reach a waiting call through the interpreter's own unblocking then.
  def run_script(body)
    script = <<~RUBY
      $LOAD_PATH.unshift(ENV.fetch("GX_EXTENSION_DIR"))
      require "GXExtension2015x64"
      api = GXExtension2015x64.get_velm_rnd_api
      #{body}
    RUBY
    IO.popen([RbConfig.ruby, "-e", script], "r") { |io| yield io }
  end

  # The host asks its interpreter to end; the pending connect must not hold it up.
  def test_sigterm_ends_a_connect_in_progress
    run_script(<<~RUBY) do |io|
      puts "connecting"
      $stdout.flush
      api.connect
      puts "connect returned"
    RUBY
      assert_equal "connecting\n", io.gets
      sleep 0.5
      status = nil
      took = seconds do
        Process.kill("TERM", io.pid)
        _, status = Process.wait2(io.pid)
      end
      assert_operator took, :<, 1
      assert status.signaled?, status.inspect
      assert_equal Signal.list["TERM"], status.termsig
      assert_nil io.gets
    end
  end

  # A signal handler that calls the object whose call it interrupted is refused instead of waiting
  # for a turn its own thread holds.
  def test_a_signal_handler_that_calls_back_into_the_busy_object_is_refused
    run_script(<<~'RUBY') do |io|
      trap("USR1") { api.is_connected }
      signaller = Process.spawn("sh", "-c", "sleep 0.5; kill -USR1 #{Process.pid}")
      start = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      begin
        api.connect
        puts "connect returned"
      rescue TypeError => e
        puts e.message.lines.last
      end
      puts Process.clock_gettime(Process::CLOCK_MONOTONIC) - start
      puts api.is_connected
      Process.wait(signaller)
    RUBY
      assert_equal "\tin method 'is_connected': the object is in use by a call in progress on this thread\n", io.gets
      assert_operator Float(io.gets), :<, 2
      assert_equal "false\n", io.gets
    end
  end

  # With a collection at every allocation, the helper thread that the interpreter starts for each
  # wait of a lone interpreter thread takes longer than the thread timer's slice, so a timer
  # interrupt is always pending when the wait would begin: the send must still go out.
  def test_a_send_under_gc_stress_in_a_lone_interpreter_thread_goes_out
    server = FakeServer.new
    run_script(<<~'RUBY') do |io|
      api.connect
      material = api.create_material
      material.set_id(7)
      GC.stress = true
      sent = api.send_material(material)
      GC.stress = false
      puts sent
      $stdout.flush
    RUBY
      ready = IO.select([io], nil, nil, 120)
      Process.kill("KILL", io.pid) unless ready
      assert ready, "the send under GC.stress never ended"
      assert_equal "true\n", io.gets
    end
    server.wait_for_types(4)
  ensure
    server&.stop
  end

  # Starts a connect that waits for a server, and the block's call on another thread, which must
  # wait for the connect; then ends the connect and answers the other thread.
  def behind_a_connect(&block)
    connecting = quiet_thread { @api.connect }
    sleep 0.3
    other = Thread.new(&block)
    sleep 0.3
    assert other.alive?, "waits for its turn"
    assert_operator interrupt(connecting), :<, 1
    other
  end

  def test_calls_on_one_object_take_turns_and_release_waits_for_the_call_in_progress
    assert_equal false, behind_a_connect { @api.is_connected }.value
    assert_nil behind_a_connect { @api.release }.value
    error = assert_raises(TypeError) { @api.is_connected }
    assert_match(/in method 'is_connected': the object was released\z/, error.message)
    @api = nil
  end

  def test_an_interrupt_ends_the_wait_for_the_turn
    connecting = quiet_thread { @api.connect }
    sleep 0.3
    waiting = quiet_thread { @api.close }
    sleep 0.3
    assert_operator interrupt(waiting), :<, 1
    assert connecting.alive?
    assert_operator interrupt(connecting), :<, 1
  end

  # Takes the hello on the host's ports, acknowledges it, then reads nothing more.
  class StalledServer
    ACK = [0x42494E00].pack("N") + [0, 2, 0, 0].pack("V4") + ("\0" * 32)

    def initialize
      @request = TCPServer.new("127.0.0.1", 7500)
      @back = TCPServer.new("127.0.0.1", 7501)
      @peers = []
      @thread = Thread.new do
        client = @request.accept
        @peers << client
        client.read(52 + 532)
        client.write(ACK)
        @peers << @back.accept
      end
    end

    def close
      @thread.kill.join
      (@peers + [@request, @back]).each(&:close)
    end
  end

  def test_a_send_that_the_server_does_not_take_lets_other_threads_run_and_an_interrupt_ends_it
    server = StalledServer.new
    assert_equal true, @api.connect
    text = "x" * (64 << 20)
    sending, ticks = waiting_call { @api.update_view(text) }
    assert sending.alive?, "the server reads nothing"
    assert_operator ticks, :>=, TICKS, "the other thread ran"
    assert_operator interrupt(sending), :<, 1
    # Half a message went out: the session is over.
    deadline = Time.now + 5
    sleep 0.01 while @api.is_connected && Time.now < deadline
    assert_equal false, @api.is_connected
    assert_equal false, @api.update_view("after")
    assert_equal true, @api.close
  ensure
    server&.close
  end
end
