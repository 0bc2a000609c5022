# Runs the recording stand-in server (built with the tests) on the host's ports and reads back
# what it received: one [type, payload bytes] per message, plus the hello and close lines.
require "timeout"
require "tmpdir"

class FakeServer
  attr_reader :dir, :log, :image_dir

  def initialize(port: 7500, passes: 4)
    @dir = Dir.mktmpdir("gx-fake-server")
    @record = File.join(@dir, "record.txt")
    @log = File.join(@dir, "server.log")
    @image_dir = File.join(@dir, "pictures")
    Dir.mkdir(@image_dir)
    @io = IO.popen([ENV.fetch("GX_FAKE_SERVER"), "--port", port.to_s, "--record", @record, "--log", @log,
                    "--image-dir", @image_dir, "--passes", passes.to_s], "r+")
    line = Timeout.timeout(20) { @io.gets }
    raise "the fake server did not start" unless line&.start_with?("listening")
  end

  def stop
    @io.close
    FileUtils.rm_rf(@dir)
  end

  def lines
    File.exist?(@record) ? File.readlines(@record, chomp: true) : []
  end

  def messages
    lines.filter_map do |line|
      type, _length, hex = line.split(" ", 3)
      next unless type =~ /\A\d+\z/
      [type.to_i, [hex.to_s].pack("H*")]
    end
  end

  def wait_for(deadline: 10)
    Timeout.timeout(deadline) { sleep 0.01 until yield(self) }
  end

  def wait_for_types(*types)
    wait_for { |server| types.all? { |type| server.messages.any? { |t, _| t == type } } }
  end
end
