# The host stand-in run as a user runs it, against the recording server stand-in on the host's
# ports: what it sends, the picture it names, and its one-line failures.
require "minitest/autorun"
require "digest"
require "open3"
require "fileutils"
require "pty"
require "socket"
require_relative "live_helper"
require_relative "../../../extension/ruby/tests/fake_server"

class HostStandinTest < Minitest::Test
  PROGRAM = File.expand_path("../host-standin", __dir__)
  MODELS = "/usr/share/assimp/models"

  # Every run hands its textures over into a texture folder of the test's own.
  def setup
    @runtime = Dir.mktmpdir("standin-runtime")
  end

  def teardown
    FileUtils.rm_rf(@runtime)
  end

  def texture_folder = File.join(@runtime, "prismhost-textures")

  def command_line(*args) = [RbConfig.ruby, PROGRAM, "--extension-dir", ENV.fetch("GX_EXTENSION_DIR"), *args]

  def run_standin(*args, chdir: Dir.pwd)
    Open3.capture3({ "XDG_RUNTIME_DIR" => @runtime }, *command_line(*args), chdir: chdir)
  end

  def fake_server_args(dir, pictures = File.join(dir, "pictures"))
    ["--record", File.join(dir, "record.txt"), "--log", "/dev/stdout", "--until-signal", "1", "--image-dir",
     pictures].map { |arg| "--server-arg=#{arg}" }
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

  # A small model sent to the recording server for one small pass.
  def send_one_pass(server, model)
    run_standin("--model", model, "--size", "32x24", "--passes", "1", "--server-log", server.log,
                "--image-dir", server.image_dir, "--timeout", "60")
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
      # The five textures went out as copies handed over into the server's folder.
      textured = materials.select { |bytes| bytes[20, 4].unpack1("V") == 1 }
      assert_equal 5, textured.size
      textured.each do |bytes|
        assert_equal 1, bytes[16, 4].unpack1("V") # MATERIAL_TYPE_TEXTURE
        assert_equal [1.0, 1.0], bytes[40, 8].unpack("e2")
        path = bytes[304..].unpack1("Z*")
        assert_equal File.realpath(texture_folder), File.dirname(path)
      end
      skin_texture = skin[304..].unpack1("Z*")
      assert_equal File.binread("#{MODELS}/OBJ/wal67ar_small.jpg"), File.binread(skin_texture)
      assert_equal 5, Dir.children(texture_folder).size # the stand-in's server consumes none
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

  # Two materials on one texture (an atlas) send one file, which the server reads once; a third,
  # on a texture of its own, sends that one.
  def test_materials_that_share_a_texture_send_one_file
    Dir.mktmpdir do |dir|
      File.binwrite(File.join(dir, "atlas.png"), "\x89PNG\r\n\x1A\natlas".b)
      File.binwrite(File.join(dir, "other.png"), "\x89PNG\r\n\x1A\nother".b)
      File.write(File.join(dir, "m.mtl"), "newmtl a\nmap_Kd atlas.png\nnewmtl b\nmap_Kd atlas.png\n" \
                                          "newmtl c\nmap_Kd other.png\n")
      File.write(File.join(dir, "m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n" \
                                          "usemtl a\nf 1 2 3\nusemtl b\nf 1 3 2\nusemtl c\nf 2 1 3\n")
      with_server do |server|
        _, err, status = send_one_pass(server, File.join(dir, "m.obj"))
        assert status.success?, err
        server.wait_for { |s| s.lines.include?("closed") }
        paths = server.messages.select { |type, _| type == 4 }.to_h do |_, bytes|
          [bytes[48, 256].unpack1("Z*"), bytes[20, 4].unpack1("V") == 1 ? bytes[304..].unpack1("Z*") : nil]
        end
        assert_equal paths["a"], paths["b"]
        refute_equal paths["a"], paths["c"]
        assert_equal %w[atlas other], paths.values_at("a", "c").map { |path| File.binread(path)[8..] }
        assert_empty err
        assert_equal 2, Dir.children(texture_folder).size
      end
    end
  end

  # A material from another tool: its keywords in other case, its texture named by a Windows path,
  # half see-through, its texture scaled, moved and clamped. The host carries the opacity as the
  # material's alpha and the scale as the texture's; the offset moves the coordinates sent; the
  # clamp, which it cannot carry, is one warning line.
  def test_a_material_from_another_tool_goes_out_as_the_host_can_carry_it
    Dir.mktmpdir do |dir|
      File.binwrite(File.join(dir, "t.png"), "\x89PNG\r\n\x1A\nt".b)
      File.write(File.join(dir, "m.mtl"), "NEWMTL glass\nKD 1 1 1\nD 0.5\n" \
                                          "MAP_KD -s 2 4 -o 0.5 1 -clamp on C:\\Users\\x\\tex\\t.png\n" \
                                          "newmtl solid\nTr 0\n")
      File.write(File.join(dir, "m.obj"), "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n" \
                                          "usemtl glass\nf 1/1 2/2 3/3\nusemtl solid\nf 1/1 3/3 2/2\n")
      with_server do |server|
        _, err, status = send_one_pass(server, File.join(dir, "m.obj"))
        assert status.success?, err
        assert_equal ["host-standin: warning: texture C:\\Users\\x\\tex\\t.png of material \"glass\" has -clamp on, " \
                      "which the render server does not take; the texture repeats beyond its edges\n"], err.lines
        server.wait_for { |s| s.lines.include?("closed") }
        materials = server.messages.select { |type, _| type == 4 }.to_h { |_, bytes| [bytes[48, 256].unpack1("Z*"), bytes] }
        glass = materials.fetch("glass")
        assert_equal [128, 1, 0xFFFFFF, 1, 1], glass[4, 20].unpack("V5") # alpha, used, colour, texture type, a path
        assert_equal [0.5, 0.25], glass[40, 8].unpack("e2")
        assert_equal "t", File.binread(glass[304..].unpack1("Z*"))[8..]
        assert_equal [255, 0], materials.fetch("solid")[4, 8].unpack("V2")
        mesh = server.messages.assoc(5)[1]
        faces, points = mesh.unpack("x4V2")
        assert_equal [2, 6], [faces, points]
        uvqs = ->(at) { mesh[16 + 24 * faces + 12 * points * at, 36].unpack("e*").each_slice(3).to_a }
        # The glass face's coordinates, moved by the offset over the scale (q 0 goes out as 1).
        moved = [[0.25, 0.25, 1.0], [1.25, 0.25, 1.0], [0.25, 1.25, 1.0]]
        assert_equal [moved, moved], [uvqs.call(2), uvqs.call(3)] # front and back
      end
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

  # The server reads the eye and the target as doubles: a model a ten-thousandth of a unit across,
  # or ten thousand, keeps its framing wherever it lies, its eye as far from its target as the
  # stand-in placed it, 1e5 from the origin too.
  def test_the_view_keeps_its_framing_at_any_scale_and_distance
    [[1e-4, 0.0], [1e-4, 10.0], [1e-4, 1e5], [1.0, 1e5], [1e4, 1e7], [1e8, 0.0]].each do |size, offset|
      bounds = [[offset, offset, 0.0], [offset + size, offset + size, size]]
      eye, target, = HostStandin.framing(bounds)
      sent = HostStandin.view_text(bounds).split.map { |word| Float(word) }
      [[eye, sent[0, 3]], [target, sent[3, 3]]].each do |exact, read|
        exact.zip(read).each do |e, r|
          assert_in_delta e, r, [e.abs, size].max * 1e-12, "size #{size} at #{offset}: #{exact} sent as #{read}"
        end
      end
      distance = Math.sqrt(sent[0, 3].zip(sent[3, 3]).sum { |a, b| (a - b)**2 })
      assert_in_delta Math.sqrt(eye.zip(target).sum { |a, b| (a - b)**2 }), distance, distance * 1e-2
    end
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

  # --scale and --move put the model where a user may have it: scaled about the origin, on the
  # ground, then moved; the view frames it there.
  def test_the_model_scaled_and_moved
    [[["--scale", "1e-4", "--move", "1e5,-1e5,0"], 1e-4, [1e5, -1e5, 0.0]],
     [["--scale", "1e5", "--move", "-3.5,0,1e5"], 1e5, [-3.5, 0.0, 1e5]],
     [[], 1.0, [0.0, 0.0, 0.0]]].each do |options, scale, move|
      with_server do |server|
        out, err, status = run_standin("--model", "#{MODELS}/OBJ/box.obj", "--size", "40x30", "--passes", "1",
                                       "--server-log", server.log, "--image-dir", server.image_dir, *options)
        assert status.success?, err
        assert File.file?(out.chomp)
        server.wait_for { |s| s.lines.include?("closed") }
        points = mesh_points(server.messages.assoc(5)[1])
        # box.obj spans -0.5 .. 0.5 on every axis.
        low, high = [0, 1, 2].map { |axis| points.map { |point| point[axis] }.minmax }.transpose
        expected_low = [move[0] - 0.5 * scale, move[1] - 0.5 * scale, move[2]]
        expected_high = [move[0] + 0.5 * scale, move[1] + 0.5 * scale, move[2] + scale]
        [[expected_low, low], [expected_high, high]].each do |expected, sent|
          expected.zip(sent).each { |e, s| assert_in_delta e, s, [e.abs * 1e-6, scale * 1e-3].max, options.inspect }
        end
        view = server.messages.assoc(11)[1].unpack1("Z*").split.map(&:to_f)
        target = view[3, 3]
        expected_low.zip(expected_high, target).each do |l, h, t|
          assert_in_delta (l + h) / 2, t, [t.abs * 1e-6, scale * 1e-3].max, options.inspect
        end
      end
    end
  end

  def test_scale_and_move_take_finite_numbers
    ok = HostStandin.parse_options(["--model", "m.obj", "--scale", " 2.5e-3", "--move", "1,-2e5,0.5"])
    assert_equal 2.5e-3, ok.scale
    assert_equal [1.0, -2e5, 0.5], ok.move
    defaults = HostStandin.parse_options(["--model", "m.obj"])
    assert_equal [1.0, [0.0, 0.0, 0.0]], [defaults.scale, defaults.move]
    { ["--scale", "0"] => /--scale takes a number above 0, not 0\z/,
      ["--scale", "-1"] => /--scale takes a number above 0/,
      ["--scale", "inf"] => /--scale takes a number above 0/,
      ["--scale", "2x"] => /--scale takes a number above 0/,
      ["--move", "1,2"] => /--move takes three numbers, as X,Y,Z, not 1,2\z/,
      ["--move", "1,2,3,4"] => /--move takes three numbers/,
      ["--move", "1,,3"] => /--move takes three numbers/,
      ["--move", "1,2,nan"] => /--move takes three numbers/ }.each do |args, pattern|
      error = assert_raises(HostStandin::Failure, args.inspect) { HostStandin.parse_options(["--model", "m.obj", *args]) }
      assert_match pattern, error.message
    end
  end

  # The settings file's text values as the server's store reads them back.
  def test_settings_text_is_quoted_and_escaped
    { "/a/b/" => '"/a/b/"',
      "/a,b; c/" => '"/a,b; c/"',
      '/q"\\/' => '"/q\\"\\\\/"',
      "/ü1a é/" => '"/\\xfc\\x31\\x61 \\xe9/"' }.each do |value, text|
      assert_equal text, HostStandin.ini_text(value)
    end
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
        /\Ahost-standin: the render server reported 2 of 50 passes and no further one within 1.0 s$/
      )
    end
  end

  # On a terminal the count of passes shows while the stand-in waits; the path is still printed.
  def test_progress_shows_on_a_terminal
    with_server(passes: 3) do |server|
      output = +""
      command = command_line("--model", "#{MODELS}/OBJ/box.obj", "--passes", "3", "--server-log", server.log,
                             "--image-dir", server.image_dir)
      PTY.spawn({ "XDG_RUNTIME_DIR" => @runtime }, *command) do |reader, _writer, pid|
        begin
          reader.each_char { |char| output << char }
        rescue Errno::EIO
          nil # the terminal closes with the program
        end
        Process.wait(pid)
      end
      assert $?.success?, output
      assert_match(/\rhost-standin: pass \d of 3/, output)
      assert_match(%r{\r\e\[K#{Regexp.escape(server.image_dir)}/picture-\d+\.png\r?\n\z}, output)
    end
  end

  PASS_COUNTS = {
    "0" => false, "1" => true, "250000" => true, "250001" => false, "2147483648" => false,
    "99999999999" => false, "-3" => false, "1e3" => false, "ten" => false
  }.freeze

  def test_passes_run_from_one_to_the_servers_limit
    PASS_COUNTS.each do |count, accepted|
      arguments = ["--model", "m.obj", "--passes", count]
      if accepted
        assert_equal count.to_i, HostStandin.parse_options(arguments).passes
      else
        error = assert_raises(HostStandin::Failure, count) { HostStandin.parse_options(arguments) }
        assert_equal "--passes takes a whole number from 1 to 250000, not #{count}", error.message
      end
    end
    assert_one_line_failure(run_standin("--model", "x.obj", "--passes", "99999999999"),
                            /\Ahost-standin: --passes takes a whole number from 1 to 250000, not 99999999999$/)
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
      out, err, status = run_standin("--model", "#{MODELS}/OBJ/box.obj", "--server", ENV.fetch("GX_FAKE_SERVER"),
                                     "--settings-dir", dir, "--size", "32x24", "--passes", "2", *fake_server_args(dir))
      assert status.success?, err
      assert_equal File.join(dir, "pictures"), File.dirname(out.chomp)
      assert_equal [32, 24], PngCheck.read(out.chomp).to_a.first(2)
      assert_match(/^Pass 2:/, File.read(File.join(dir, "server.log")))
      conf = File.read(File.join(dir, "Velmora Technologies", "Glintview For Hexloft.conf"))
      assert_equal "[General]\nImageDirectory=\"#{dir}/pictures/\"\nWindowSize=@Size(32 24)\n", conf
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
                              /\Ahost-standin: the render server ended at start \(status 1; its log: #{dir}\/server.log\)$/)
    end
  end

  # A server that goes away while the meshes are sent is not said to have refused them.
  def test_a_server_that_ends_while_the_scene_is_sent
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    Dir.mktmpdir do |dir|
      result = run_standin("--model", "#{MODELS}/OBJ/spider.obj", "--server", ENV.fetch("GX_FAKE_SERVER"),
                           "--settings-dir", dir, "--size", "32x24", "--passes", "2", "--timeout", "30",
                           *fake_server_args(dir), "--server-arg=--end-at", "--server-arg=5")
      assert_one_line_failure(result, /\Ahost-standin: the render server (ended (while (mesh|instance) \d+ was sent|before 2 passes) \(status 3|closed the connection while (mesh|instance) \d+ was sent)/)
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
      assert_includes conf, "ImageDirectory=\"#{dir}/pictures/\""
    end
  end

  # Each run gets a folder of its own beside the earlier ones, the model counts from the caller's
  # folder, and the picture's path is absolute. The size goes to the server as given: the server
  # clamps it.
  def test_runs_keep_their_own_folders
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    Dir.mktmpdir do |dir|
      runs = File.join(dir, "runs")
      folders = (1..2).map { |run| File.join(runs, format("run-%03d", run)) }
      pictures = folders.each_with_index.map do |folder, index|
        record = File.join(dir, "server-#{index}")
        Dir.mkdir(record)
        out, err, status = run_standin("--model", "OBJ/box.obj", "--server", ENV.fetch("GX_FAKE_SERVER"),
                                       "--runs-dir", runs, "--size", "16385x2", "--passes", "1",
                                       *fake_server_args(record, File.join(folder, "pictures")), chdir: MODELS)
        assert status.success?, err
        out.chomp
      end
      assert_equal folders.map { |folder| File.join(folder, "pictures", "picture-1.png") }, pictures
      pictures.each { |picture| assert_equal [16385, 2], PngCheck.read(picture).to_a.first(2) }
      session = File.readlines(File.join(dir, "server-1", "record.txt")).find { |line| line.start_with?("1 ") }
      assert_equal [16385, 2], [session.split[2]].pack("H*").unpack("V2")
    end
  end

  def test_help_touches_nothing
    Dir.mktmpdir do |dir|
      runs = File.join(dir, "runs")
      out, err, status = run_standin("--runs-dir", runs, "--model", "x.obj", "--help")
      assert status.success?, err
      assert_match(/--passes N/, out)
      refute File.exist?(runs)
    end
  end

  # A program on the server's port: the stand-in ends at once, before it makes a folder or starts a
  # server, and says so.
  def test_another_program_on_the_ports
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    skip "the socket tables cannot be read here" unless Ports.observable?
    [Ports::REQUEST, Ports::BACK].each do |port|
      Dir.mktmpdir do |dir|
        foreign = TCPServer.new("127.0.0.1", port)
        started = Process.clock_gettime(Process::CLOCK_MONOTONIC)
        result = run_standin("--model", "#{MODELS}/OBJ/box.obj", "--server", ENV.fetch("GX_FAKE_SERVER"),
                             "--runs-dir", File.join(dir, "runs"), *fake_server_args(dir))
        assert_operator Process.clock_gettime(Process::CLOCK_MONOTONIC) - started, :<, LiveHelper::PROMPT_END
        assert_one_line_failure(result, /\Ahost-standin: #{Regexp.escape(Ports::HELD_MESSAGE)}$/)
        refute File.exist?(File.join(dir, "runs"))
        refute File.exist?(File.join(dir, "record.txt"))
      ensure
        foreign&.close
      end
    end
  end
end
