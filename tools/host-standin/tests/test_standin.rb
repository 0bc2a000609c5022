# The host stand-in run as a user runs it, against the recording server stand-in on the host's
# ports: what it sends, the picture it names, and its one-line failures.
require "minitest/autorun"
require "open3"
require "fileutils"
require_relative "png_check"
require_relative "../../../extension/ruby/tests/fake_server"

class HostStandinTest < Minitest::Test
  PROGRAM = File.expand_path("../host-standin", __dir__)
  MODELS = "/usr/share/assimp/models"

  def run_standin(*args)
    Open3.capture3(RbConfig.ruby, PROGRAM, "--extension-dir", ENV.fetch("GX_EXTENSION_DIR"), *args)
  end

  def assert_one_line_failure(result, pattern)
    out, err, status = result
    assert_equal 1, status.exitstatus, err
    assert_empty out
    lines = err.lines.reject { |line| line.start_with?("host-standin: warning:") }
    assert_equal 1, lines.size, err
    assert_match pattern, lines.first
  end

  def with_server(passes: 4)
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    server = FakeServer.new(passes: passes)
    yield server
  ensure
    server&.stop
  end

  def test_renders_the_spider_through_the_extension
    with_server do |server|
      out, err, status = run_standin("--model", "#{MODELS}/OBJ/spider.obj", "--size", "64x48", "--passes", "3",
                                     "--server-log", server.log, "--image-dir", server.image_dir, "--timeout", "60")
      assert status.success?, err
      picture = out.chomp
      assert_equal server.image_dir, File.dirname(picture)
      image = PngCheck.read(picture)
      assert_equal [64, 48], [image.width, image.height]
      refute image.uniform?
      refute image.blank?

      server.wait_for { |s| s.lines.include?("closed") }
      assert_equal "hello 1002 Glintview For Hexloft 2015", server.lines.first
      messages = server.messages
      types = messages.map(&:first)
      session = messages.assoc(1)[1]
      assert_equal [64, 48, 3], session.unpack("V3")
      # session, reset, scene, camera and sun, start, picture: in that order
      order = [1, 2, 4, 5, 6, 11, 15, 3, 25].map { |type| types.index(type) }
      assert_equal order.sort, order, types.inspect
      materials = messages.select { |type, _| type == 4 }.map { |_, bytes| bytes }
      assert_equal 6, materials.size # the default and the five of spider.mtl
      skin = materials.find { |bytes| bytes[48, 256].unpack1("Z*") == "Skin" }
      assert_equal 0xC5CAD3, skin[12, 4].unpack1("V") # Kd 0.827451 0.792157 0.772549 as 0x00BBGGRR
      mesh = messages.assoc(5)[1]
      assert_equal [1, 19], mesh.unpack("V2") # one mesh, a face per group
      assert_equal 1368, mesh[12, 4].unpack1("V")
      instance = messages.assoc(6)[1]
      assert_equal [1, 1, 1], instance.unpack("V3")
      progress = messages.select { |type, _| type == 38 }.map { |_, bytes| bytes.unpack1("V") }
      assert_equal progress.sort, progress
      assert_equal 100, progress.last
      view = messages.assoc(11)[1].unpack1("Z*").split.map(&:to_f)
      assert_equal 17, view.size
      assert_equal [0.0, 0.0, 1.0], view[6, 3] # z up
      assert_equal 0, view[9]
      assert_framed(view, mesh_points(mesh), 64.0 / 48)
    end
  end

  # Positions of every point of a mesh payload.
  def mesh_points(mesh)
    faces, points = mesh.unpack("x4V2")
    mesh[16 + 24 * faces, 12 * points].unpack("e*").each_slice(3).to_a
  end

  def dot(a, b) = a.zip(b).sum { |x, y| x * y }
  def cross(a, b) = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
  def unit(a) = a.map { |c| c / Math.sqrt(dot(a, a)) }

  # Every point lies in front of the eye and inside the vertical field of view (and the
  # horizontal one it widens to by the aspect), and the model fills a fair part of the picture.
  def assert_framed(view, points, aspect)
    eye = view[0, 3]
    forward = unit(view[3, 3].zip(eye).map { |t, e| t - e })
    right = unit(cross(forward, view[6, 3]))
    up = cross(right, forward)
    # The server reads the field of view in radians: 35 degrees.
    assert_in_delta 35 * Math::PI / 180, view[13], 1e-5
    half = Math.tan(view[13] / 2)
    offsets = points.map { |point| point.zip(eye).map { |p, e| p - e } }
    depths = offsets.map { |offset| dot(offset, forward) }
    assert_operator depths.min, :>, 0
    widest = offsets.zip(depths).map do |offset, depth|
      [dot(offset, right).abs / (depth * half * aspect), dot(offset, up).abs / (depth * half)].max
    end.max
    assert_operator widest, :<=, 1.0
    assert_operator widest, :>=, 0.4
    # The model stands on the ground.
    assert_in_delta 0.0, points.map(&:last).min, 1e-3
  end

  def test_a_single_large_mesh
    with_server do |server|
      out, err, status = run_standin("--model", "#{MODELS}/OBJ/WusonOBJ.obj", "--size", "40x30", "--passes", "2",
                                     "--server-log", server.log, "--image-dir", server.image_dir)
      assert status.success?, err
      assert File.file?(out.chomp)
      assert_equal 3732, server.messages.assoc(5)[1][12, 4].unpack1("V")
    end
  end

  def test_invalid_models_fail_with_one_line
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    {
      "invalid/empty.obj" => /\Ahost-standin: the model has no faces$/,
      "invalid/malformed.obj" => /\Ahost-standin: line \d+: vertex index 12 is out of range/,
      "invalid/malformed2.obj" => /\Ahost-standin: line \d+: a face needs at least three vertices$/,
      "OBJ/point_cloud.obj" => /\Ahost-standin: the model has no faces$/,
      "OBJ/no-such-model.obj" => /\Ahost-standin: cannot read .*no-such-model.obj: No such file or directory$/
    }.each do |name, pattern|
      assert_one_line_failure(run_standin("--model", "#{MODELS}/#{name}"), pattern)
    end
  end

  def test_bad_options_fail_with_one_line
    assert_one_line_failure(run_standin, /\Ahost-standin: missing argument: --model$/)
    assert_one_line_failure(run_standin("--model", "x.obj", "--size", "0x10"), /invalid argument: --size 0x10/)
    assert_one_line_failure(run_standin("--model", "#{MODELS}/OBJ/box.obj", "--extension-dir", "/nonexistent"),
                            /\Ahost-standin: cannot load the host extension: /)
  end

  def test_a_picture_that_never_comes
    with_server do |server|
      elsewhere = File.join(server.dir, "elsewhere")
      Dir.mkdir(elsewhere)
      assert_one_line_failure(
        run_standin("--model", "#{MODELS}/OBJ/box.obj", "--passes", "2", "--server-log", server.log,
                    "--image-dir", elsewhere, "--timeout", "1"),
        /\Ahost-standin: no picture appeared in #{Regexp.escape(elsewhere)} within 1.0 s$/
      )
    end
  end

  def test_passes_that_never_come
    with_server(passes: 2) do |server|
      assert_one_line_failure(
        run_standin("--model", "#{MODELS}/OBJ/box.obj", "--passes", "50", "--server-log", server.log,
                    "--image-dir", server.image_dir, "--timeout", "1"),
        /\Ahost-standin: the render server reported 2 of 50 passes within 1.0 s$/
      )
    end
  end

  # The extension retries its connection for a while before it gives up.
  def test_an_unreachable_server
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    assert_one_line_failure(run_standin("--model", "#{MODELS}/OBJ/box.obj", "--image-dir", Dir.tmpdir),
                            /\Ahost-standin: cannot reach the render server on 127.0.0.1:7500$/)
  end

  def test_starts_the_server_itself_with_a_fresh_settings_folder
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    Dir.mktmpdir do |dir|
      record = File.join(dir, "record.txt")
      server_args = ["--record", record, "--log", "/dev/stdout", "--until-signal", "1", "--image-dir",
                     File.join(dir, "pictures")].flat_map { |arg| ["--server-arg=#{arg}"] }
      out, err, status = run_standin("--model", "#{MODELS}/OBJ/box.obj", "--server", ENV.fetch("GX_FAKE_SERVER"),
                                     "--settings-dir", dir, "--size", "32x24", "--passes", "2", *server_args)
      assert status.success?, err
      assert_equal File.join(dir, "pictures"), File.dirname(out.chomp)
      assert_equal [32, 24], PngCheck.read(out.chomp).to_a.first(2)
      assert_match(/^Pass 2:/, File.read(File.join(dir, "server.log")))
      conf = File.read(File.join(dir, "Velmora Technologies", "Glintview For Hexloft.conf"))
      assert_equal "[General]\nImageDirectory=#{dir}/pictures/\nWindowSize=@Size(32 24)\n", conf
      assert_includes File.readlines(record, chomp: true), "closed"
      # The server was stopped: the host's ports are free again.
      FakeServer.new.stop
    end
  end

  def test_a_server_that_ends_at_start
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    Dir.mktmpdir do |dir|
      assert_one_line_failure(run_standin("--model", "#{MODELS}/OBJ/box.obj", "--server", "/bin/false",
                                          "--settings-dir", dir),
                              /\Ahost-standin: the render server ended at start \(status 1; its output: #{dir}\/server.log\)$/)
    end
  end

  def test_a_server_that_cannot_be_started
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    Dir.mktmpdir do |dir|
      assert_one_line_failure(run_standin("--model", "#{MODELS}/OBJ/box.obj", "--server", File.join(dir, "Prismhost"),
                                          "--settings-dir", dir),
                              /\Ahost-standin: no render server at /)
      conf = File.read(File.join(dir, "Velmora Technologies", "Glintview For Hexloft.conf"))
      assert_includes conf, "WindowSize=@Size(320 240)"
      assert_includes conf, "ImageDirectory=#{dir}/pictures/"
    end
  end
end
