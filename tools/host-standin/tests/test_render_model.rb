# scripts/render-model.sh as a user runs it, with the real server: runs keep their pictures, a
# second run while one renders ends at once with one line, and so does a run while another program
# holds the server's port. The build's server and extension are named after the script's own
# options (later options win), and so is a folder for the runs.
require "socket"
require_relative "live_helper"

class RenderModelScriptTest < Minitest::Test
  include LiveHelper

  SCRIPT = File.expand_path("../../../scripts/render-model.sh", __dir__)

  def setup
    super
    @dir = Dir.mktmpdir("render-model")
    @runs = File.join(@dir, "runs")
  end

  def teardown
    FileUtils.rm_rf(@dir)
    super
  end

  def command(*arguments)
    ["bash", SCRIPT, *arguments, "--server", ENV.fetch("GX_PRISMHOST"), "--extension-dir",
     ENV.fetch("GX_EXTENSION_DIR"), "--runs-dir", @runs]
  end

  def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)

  def assert_ports_held_line(out, err, status)
    assert_equal 1, status.exitstatus, err
    assert_empty out
    assert_equal ["host-standin: #{Ports::HELD_MESSAGE}\n"], err.lines
  end

  # The model counts from the caller's folder; the printed path is absolute; a second run keeps
  # the first one's picture.
  def test_runs_keep_their_pictures
    pictures = 2.times.map do
      out, err, status = Open3.capture3(*command("OBJ/box.obj", "--size", "32x24", "--passes", "1"), chdir: MODELS)
      assert status.success?, err
      out.chomp
    end
    assert_equal %w[run-001 run-002].map { |run| File.join(@runs, run, "pictures", "GLV_0001.png") }, pictures
    pictures.each { |picture| assert_equal [32, 24], PngCheck.read(picture).to_a.first(2) }
  end

  # A second run started while the first renders ends at once with the one line about the ports,
  # and the first completes with its picture kept. The first run's server is held (stopped) while
  # the second runs: it keeps its ports and renders on once let go, however long the second takes.
  def test_a_second_run_while_one_renders
    first = Open3.popen3(*command("--size", "160x120", "--passes", "400", "--timeout", "600"))
    _, first_out, first_err, first_wait = first
    log = File.join(@runs, "run-001", "server.log")
    limit = now + 120
    # After its first pass the first run has sent its scene, and only watches the log.
    sleep 0.05 until (File.exist?(log) && File.read(log).include?("Pass 1:")) || now > limit || !first_wait.alive?
    # (Messages are procs: the first run's output can be read only once it has ended.)
    assert first_wait.alive?, -> { "the first run ended early: #{first_err.read}" }
    assert_match(/Pass 1:/, File.read(log), "the first run's server rendered no pass within 120 s")
    server = File.read("/proc/#{first_wait.pid}/task/#{first_wait.pid}/children").split.map(&:to_i)
    assert_equal 1, server.size
    Process.kill("STOP", server.first)
    begin
      started = now
      out, err, status = Open3.capture3(*command("--size", "160x120", "--passes", "4"))
      took = now - started
    ensure
      Process.kill("CONT", server.first)
    end
    assert_operator took, :<, PROMPT_END
    assert_ports_held_line(out, err, status)
    assert first_wait.alive?, -> { "the first run ended early: #{first_err.read}" }

    picture = first_out.read.chomp
    assert first_wait.value.success?, -> { first_err.read }
    assert_equal File.join(@runs, "run-001", "pictures", "GLV_0001.png"), picture
    assert_equal [160, 120], PngCheck.read(picture).to_a.first(2)
    assert_equal ["run-001"], Dir.children(@runs)
  ensure
    if first
      Process.kill("TERM", first_wait.pid) if first_wait.alive?
      first_wait.join
      first.first(3).each(&:close)
    end
  end

  # Another program listening on the request port: the run ends at once, touching nothing.
  def test_a_foreign_program_on_the_port
    foreign = TCPServer.new("127.0.0.1", Ports::REQUEST)
    started = now
    out, err, status = Open3.capture3(*command)
    assert_operator now - started, :<, PROMPT_END
    assert_ports_held_line(out, err, status)
    refute File.exist?(@runs)
  ensure
    foreign&.close
  end

  def test_help_touches_nothing
    default_runs = File.expand_path("../../../build/render-model", __dir__)
    listing = -> { Dir.exist?(default_runs) ? Dir.children(default_runs).sort : nil }
    before = listing.call
    out, err, status = Open3.capture3("bash", SCRIPT, "--help")
    assert status.success?, err
    assert_match(/--passes N/, out)
    assert_equal before, listing.call
  end
end
