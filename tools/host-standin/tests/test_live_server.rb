# The host stand-in end to end, as the README's main job runs it: it starts the real render server
# headless with a fresh settings folder, streams a model of Debian's assimp-testmodels through the
# real extension and takes a picture. The picture must have the size asked for and show the model:
# it is held against a picture of the same view with no model in it.
require "minitest/autorun"
require "open3"
require "tmpdir"
require_relative "png_check"

load File.expand_path("../host-standin", __dir__)

class HostStandinLiveTest < Minitest::Test
  PROGRAM = File.expand_path("../host-standin", __dir__)
  MODEL = "/usr/share/assimp/models/OBJ/spider.obj"
  WIDTH = 96
  HEIGHT = 72
  PASSES = 4

  # The same session with the materials but no mesh or instance: the camera still frames the model.
  class EmptyScene < HostStandin::Session
    private

    def send_meshes(_material_ids); end
  end

  def setup
    skip "assimp-testmodels is not installed" unless File.exist?(MODEL)
    @server = ENV.fetch("GX_PRISMHOST")
  end

  def arguments(settings)
    ["--model", MODEL, "--extension-dir", ENV.fetch("GX_EXTENSION_DIR"), "--server", @server,
     "--server-arg=--no_ui", "--server-arg=true", "--settings-dir", settings,
     "--size", "#{WIDTH}x#{HEIGHT}", "--passes", PASSES.to_s, "--timeout", "240"]
  end

  # Mean colour of the cells of a grid of `n` x `n` over the picture.
  def cells(picture, n)
    sums = Array.new(n * n) { [0.0, 0.0, 0.0, 0] }
    picture.pixels.each_with_index do |pixel, index|
      x = index % picture.width
      y = index / picture.width
      cell = sums[(y * n / picture.height) * n + (x * n / picture.width)]
      3.times { |c| cell[c] += pixel[c] }
      cell[3] += 1
    end
    sums.map { |r, g, b, count| [r / count, g / count, b / count] }
  end

  # The package's invalid models end the run before any server starts, with one line.
  def test_invalid_models_of_the_package_fail_before_the_server_starts
    %w[invalid/empty.obj invalid/malformed.obj invalid/malformed2.obj OBJ/point_cloud.obj].each do |name|
      Dir.mktmpdir do |dir|
        arguments = arguments(dir)
        arguments[1] = File.join(File.dirname(MODEL, 2), name)
        out, err, status = Open3.capture3(RbConfig.ruby, PROGRAM, *arguments)
        assert_equal 1, status.exitstatus, name
        assert_empty out
        assert_equal 1, err.lines.count { |line| !line.start_with?("host-standin: warning:") }, err
        refute File.exist?(File.join(dir, "server.log")), "#{name}: the server was started"
      end
    end
  end

  def test_renders_the_spider_headless_and_the_model_shows
    Dir.mktmpdir do |dir|
      settings = File.join(dir, "model")
      out, err, status = Open3.capture3(RbConfig.ruby, PROGRAM, *arguments(settings))
      assert status.success?, "#{err}\n#{File.read(File.join(settings, 'server.log')) rescue ''}"
      path = out.chomp
      assert_equal File.join(settings, "pictures"), File.dirname(path)
      model = PngCheck.read(path)
      assert_equal [WIDTH, HEIGHT], [model.width, model.height]
      refute model.blank?
      refute model.uniform?
      log = File.read(File.join(settings, "server.log"))
      # Every part of the scene arrived: nothing refused, nothing failed in the world.
      refute_match(/^\[E\]/, log)
      refute_match(/field of view/, log)

      empty_settings = File.join(dir, "empty")
      options = HostStandin.parse_options(arguments(empty_settings))
      empty = PngCheck.read(EmptyScene.new(options, ObjModel.load(MODEL)).run)
      assert_equal [WIDTH, HEIGHT], [empty.width, empty.height]

      # The model sits in the middle of the view: there the two pictures part (the sum over the three
      # channels of the cells' mean difference, 0-765).
      n = 6
      with_model = cells(model, n)
      without = cells(empty, n)
      difference = with_model.zip(without).map { |a, b| a.zip(b).sum { |x, y| (x - y).abs } }
      middle = [2, 3].product([2, 3]).map { |row, column| difference[row * n + column] }
      # Framed, it fills the middle; a model drawn a few pixels small (or not at all) does not.
      assert_operator middle.sum, :>, 400, "the model does not show: #{difference.map(&:round).inspect}"
    end
  end
end
