# The host driver's session command reads its model, size and pass count as the host stand-in does.
require "minitest/autorun"

load File.expand_path("../host-driver", __dir__)

class HostDriverSessionOptionsTest < Minitest::Test
  MODEL = "/models/box.obj"

  def options(*words, server_log: "/tmp/server.log") = HostDriver.session_options(words, "/ext", server_log)

  def test_the_defaults_are_the_stand_ins_with_passes_until_the_next_command
    o = options(MODEL)
    assert_equal [MODEL, "/ext", "/tmp/server.log", 320, 240, 100_000], [o.model, o.extension_dir, o.server_log, o.width, o.height, o.passes]
    assert_equal 1.0, o.scale
    assert_equal [0.0, 0.0, 0.0], o.move
  end

  def test_a_size_and_a_pass_count
    o = options(MODEL, "64x48", "3")
    assert_equal [64, 48, 3], [o.width, o.height, o.passes]
  end

  def test_no_server_log_leaves_it_to_the_stand_in
    assert_nil options(MODEL, server_log: nil).server_log
  end

  def test_what_the_stand_in_refuses_is_refused_with_its_message
    [
      [[], /session takes MODEL/],
      [[MODEL, "64x48", "3", "extra"], /session takes MODEL/],
      [[MODEL, "abc"], /invalid argument: --size abc/],
      [[MODEL, "0x48"], /invalid argument: --size 0x48/],
      [[MODEL, "64x48", "0"], /--passes takes a whole number/],
      [[MODEL, "64x48", "many"], /--passes takes a whole number/]
    ].each do |words, message|
      error = assert_raises(HostStandin::Failure, words.inspect) { options(*words) }
      assert_match message, error.message, words.inspect
    end
  end
end
