# The host stand-in end to end, as the README's main job runs it: it starts the real render server
# headless with a fresh settings folder, streams a model of Debian's assimp-testmodels through the
# real extension and takes a picture. The pictures must show the model as the file describes it:
# its textures, the shape of a concave polygon, the flat faces of a box.
require "digest"
require_relative "live_helper"

class HostStandinLiveTest < Minitest::Test
  include LiveHelper

  SPIDER = "#{MODELS}/OBJ/spider.obj"
  WIDTH = 96
  HEIGHT = 72
  PASSES = 4

  # The package's invalid models end the run before any server starts, with one line.
  def test_invalid_models_of_the_package_fail_before_the_server_starts
    %w[invalid/empty.obj invalid/malformed.obj invalid/malformed2.obj OBJ/point_cloud.obj].each do |name|
      Dir.mktmpdir do |dir|
        out, err, status = run_standin(File.join(MODELS, name), dir, dir)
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
      out, err, status = run_standin(SPIDER, settings, dir)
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
      empty = PngCheck.read(Scenes::Empty.new(options_for(SPIDER, empty_settings, "#{WIDTH}x#{HEIGHT}", PASSES),
                                              ObjModel.load(SPIDER)).run)
      assert_equal [WIDTH, HEIGHT], [empty.width, empty.height]

      # The model sits in the middle of the view: there the two pictures part (the sum over the three
      # channels of the cells' mean difference, 0-765).
      n = 6
      difference = cells(model, n).zip(cells(empty, n)).map { |a, b| a.zip(b).sum { |x, y| (x - y).abs } }
      middle = [2, 3].product([2, 3]).map { |row, column| difference[row * n + column] }
      # Framed, it fills the middle; a model drawn a few pixels small (or not at all) does not.
      assert_operator middle.sum, :>, 400, "the model does not show: #{difference.map(&:round).inspect}"
    end
  end

  # The server ends in the middle of the passes: the stand-in says so at once, naming its log.
  def test_a_server_that_ends_early
    Dir.mktmpdir do |dir|
      command = standin_command(SPIDER, dir, size: "64x48", passes: 250_000, timeout: nil)
      Open3.popen3(*command) do |input, out, err, wait|
        input.close
        log = File.join(dir, "server.log")
        limit = Process.clock_gettime(Process::CLOCK_MONOTONIC) + 120
        until (File.exist?(log) && File.read(log).include?("Pass 1:")) || !wait.alive?
          flunk "no pass within 120 s" if Process.clock_gettime(Process::CLOCK_MONOTONIC) > limit
          sleep 0.05
        end
        server = File.read("/proc/#{wait.pid}/task/#{wait.pid}/children").split.map(&:to_i)
        assert_equal 1, server.size
        Process.kill("KILL", server.first)
        assert_equal 1, wait.value.exitstatus
        assert_empty out.read
        assert_equal ["host-standin: the render server ended before 250000 passes (signal 9; its log: #{log})\n"],
                     err.readlines
      end
    end
  end

  # A settings folder of any name keeps the picture: a comma (read as a list, the picture went to the
  # server's working folder and the stand-in waited in vain), a semicolon, letters beyond ASCII and
  # a hex digit after one; in the C locale as well.
  def test_the_picture_goes_to_a_settings_folder_of_any_name
    Dir.mktmpdir do |dir|
      settings = File.join(dir, "a,b; ü1a é")
      command = standin_command("#{MODELS}/OBJ/box.obj", settings, size: "32x24", passes: 1)
      out, err, status = Open3.capture3({ "XDG_RUNTIME_DIR" => dir, "LC_ALL" => "C", "LANG" => "C" }, *command,
                                        chdir: dir)
      assert status.success?, err
      picture = out.chomp.dup.force_encoding(Encoding::UTF_8)
      assert_equal File.join(settings, "pictures"), File.dirname(picture)
      assert_equal [32, 24], PngCheck.read(picture).then { |p| [p.width, p.height] }
      assert_empty Dir.glob("*.png", base: dir)
    end
  end

  TEXTURES = %w[wal67ar_small.jpg wal69ar_small.jpg SpiderTex.jpg drkwood2.jpg engineflare1.jpg].freeze

  def package_textures
    TEXTURES.to_h do |name|
      path = File.join(MODELS, "OBJ", name)
      [name, [Digest::SHA256.file(path).hexdigest, File.mtime(path), File.stat(path).ino]]
    end
  end

  # The spider with its textures, and again beside an MTL whose textures are missing: the textured
  # parts (the wooden legs, the body) differ clearly. The server takes every texture without a
  # Warning and consumes what it was handed; the package's own files stay as they were.
  def test_the_spider_shows_its_textures
    before = package_textures
    Dir.mktmpdir do |dir|
      runtime = File.join(dir, "runtime")
      Dir.mkdir(runtime)
      textured_settings = File.join(dir, "textured")
      out, err, status = run_standin(SPIDER, textured_settings, runtime, size: "160x120")
      log = File.read(File.join(textured_settings, "server.log"))
      assert status.success?, "#{err}\n#{log}"
      assert_empty err
      refute_match(/^\[[WE]\].*(?i:texture)/, log)
      assert_empty Dir.children(File.join(runtime, "prismhost-textures"))
      textured = PngCheck.read(out.chomp)

      # The same model beside its MTL, without the texture files.
      bare = File.join(dir, "bare")
      Dir.mkdir(bare)
      FileUtils.cp(%W[#{SPIDER} #{MODELS}/OBJ/spider.mtl], bare)
      out, err, status = run_standin(File.join(bare, "spider.obj"), File.join(dir, "plain"), runtime, size: "160x120")
      assert status.success?, err
      assert_equal 5, err.lines.count { |line| line.match?(/\Ahost-standin: warning: texture .* cannot be read/) }, err
      plain = PngCheck.read(out.chomp)

      # Where the model is, the textures change the picture: dark wood and a patterned body in place
      # of light plain colours.
      n = 8
      difference = cells(textured, n).zip(cells(plain, n)).map { |a, b| a.zip(b).sum { |x, y| (x - y).abs } }
      assert_operator difference.max, :>, 120, difference.map(&:round).inspect
      assert_operator difference.count { |d| d > 40 }, :>=, 4, difference.map(&:round).inspect
      changed = differences(textured, plain).count { |d| d > 90 }
      assert_operator changed, :>, textured.pixels.size / 40, "#{changed} pixels changed clearly"
    end
    assert_equal before, package_textures
  end

  # A texture the server cannot read is handed over like any other. Once the host closes the
  # session the server ends and nothing is left of it in the texture folder; the model's own file
  # stays where it was.
  def test_a_texture_the_server_cannot_read_is_not_left_in_its_folder
    Dir.mktmpdir do |dir|
      model = File.join(dir, "model")
      Dir.mkdir(model)
      File.write(File.join(model, "quad.obj"), <<~OBJ)
        mtllib quad.mtl
        v 0 0 0
        v 1 0 0
        v 1 1 0
        v 0 1 0
        vt 0 0
        vt 1 0
        vt 1 1
        vt 0 1
        usemtl damaged
        f 1/1 2/2 3/3 4/4
      OBJ
      File.write(File.join(model, "quad.mtl"), "newmtl damaged\nKd 0.8 0.2 0.2\nmap_Kd damaged.png\n")
      damaged = File.join(model, "damaged.png")
      File.binwrite(damaged, "not a picture" * 100)
      runtime = File.join(dir, "runtime")
      Dir.mkdir(runtime)
      settings = File.join(dir, "settings")
      out, err, status = run_standin(File.join(model, "quad.obj"), settings, runtime)
      log = File.read(File.join(settings, "server.log"))
      assert status.success?, "#{err}\n#{log}"
      assert PngCheck.read(out.chomp)
      assert_match(/^\[E\] Could not read texture/, log)
      assert_match(/Render session closed/, log, "the server ended by itself")
      assert_empty Dir.children(File.join(runtime, "prismhost-textures"))
      assert_equal "not a picture" * 100, File.binread(damaged)
    end
  end

  # A host sends its materials again with the same texture paths after the server consumed the
  # files: the extension names the files it handed over before, and the server keeps the textures.
  def test_materials_sent_again_keep_their_textures
    Dir.mktmpdir do |dir|
      model = ObjModel.load(SPIDER)
      once = PngCheck.read(HostStandin::Session.new(options_for(SPIDER, File.join(dir, "once"), "96x72", 4),
                                                    model).run)
      again_settings = File.join(dir, "again")
      again = PngCheck.read(Scenes::MaterialsSentAgain.new(options_for(SPIDER, again_settings, "96x72", 4), model).run)
      log = File.read(File.join(again_settings, "server.log"))
      refute_match(/^\[[WE]\].*(?i:texture)/, log)
      assert_empty Dir.children(File.join(@runtime, "prismhost-textures"))
      diff = differences(once, again)
      assert_operator diff.sum.to_f / diff.size, :<, 6.0
    end
  end

  # The host resyncs the whole scene after the server consumed the texture files, on the same server
  # and on a new one it connects to: the model keeps its textures, and nothing is left in the texture
  # folder.
  def test_a_full_resync_keeps_the_textures
    Dir.mktmpdir do |dir|
      model = ObjModel.load(SPIDER)
      once = PngCheck.read(HostStandin::Session.new(options_for(SPIDER, File.join(dir, "once"), "96x72", 4),
                                                    model).run)
      { "resync" => Scenes::FullResync, "reconnect" => Scenes::Reconnect }.each do |name, scene|
        settings = File.join(dir, name)
        resynced = PngCheck.read(scene.new(options_for(SPIDER, settings, "96x72", 4), model).run)
        log = File.read(File.join(settings, "server.log"))
        refute_match(/^\[[WE]\].*(?i:texture)/, log, name)
        assert_empty Dir.children(File.join(@runtime, "prismhost-textures")), name
        diff = differences(once, resynced)
        assert_operator diff.sum.to_f / diff.size, :<, 6.0, name
      end
    end
  end

  # concave_polygon.obj is a thin ring given as one concave polygon, cut open along an edge. Its
  # silhouette (where the picture differs from the same view without it) must match the polygon's
  # outline drawn in 2D from the same camera: the ring, not a filled disc.
  def test_a_concave_polygon_renders_as_its_outline
    model_path = "#{MODELS}/OBJ/concave_polygon.obj"
    width = 240
    height = 180
    Dir.mktmpdir do |dir|
      model = ObjModel.load(model_path)
      render = lambda do |scene, name|
        PngCheck.read(scene.new(options_for(model_path, File.join(dir, name), "#{width}x#{height}", 8), model).run)
      end
      with_ring = render.call(Scenes::NoGroundShadow, "ring")
      without = render.call(Scenes::EmptyNoGroundShadow, "empty")
      rendered = differences(with_ring, without).map { |d| d > 30 }

      outline = outline_mask(model_path, model, width, height)
      inside = outline.count(true)
      assert_operator inside, :>, 500, "the outline is too small to judge"
      grown = grow(outline, width, height)
      shrunk = grow(outline.map(&:!), width, height).map(&:!)
      stray = rendered.each_index.count { |i| rendered[i] && !grown[i] }
      missed = shrunk.each_index.count { |i| shrunk[i] && !rendered[i] }
      # A fanned polygon fills the ring's hole: thousands of pixels outside the outline.
      assert_operator stray, :<=, inside / 20, "#{stray} pixels drawn outside the outline of #{inside}"
      assert_operator missed, :<=, shrunk.count(true) / 10, "#{missed} pixels of the outline not drawn"
    end
  end

  # box.obj gives no normals and no smoothing groups: it renders as the same box given a normal per
  # face, within noise, not as a blob with normals averaged across its edges.
  def test_a_box_without_normals_renders_with_flat_faces
    Dir.mktmpdir do |dir|
      box = "#{MODELS}/OBJ/box.obj"
      flat = File.join(dir, "box_flat.obj")
      File.write(flat, with_face_normals(File.read(box)))
      pictures = { box => "plain", flat => "flat" }.map do |model, name|
        out, err, status = run_standin(model, File.join(dir, name), dir, size: "160x120", passes: 8)
        assert status.success?, err
        PngCheck.read(out.chomp)
      end
      diff = differences(*pictures)
      mean = diff.sum.to_f / diff.size
      assert_operator mean, :<, 3.0, "mean difference #{mean}"
      assert_operator diff.count { |d| d > 60 }, :<, diff.size / 200
    end
  end

  # A model far from the origin looks as it does at the origin, within noise: a box of 2^-6 units
  # 1e5 away, whose corners the mesh message's floats hold exactly there. A box of 1e-4 there, whose
  # corners those floats cannot tell apart (they step by 2^-7), leaves the ground and the sky of a
  # view the server takes, not a black picture.
  def test_a_model_far_from_the_origin
    Dir.mktmpdir do |dir|
      box = "#{MODELS}/OBJ/box.obj"
      render = lambda do |name, scale, move|
        out, err, status = run_standin(box, File.join(dir, name), dir, "--scale", scale, "--move", move,
                                       size: "160x120", passes: 8)
        assert status.success?, err
        log = File.read(File.join(dir, name, "server.log"))
        refute_match(/^\[[WE]\] (?!QT)/, log, name)
        PngCheck.read(out.chomp)
      end
      near = render.call("near", "0.015625", "0,0,0")
      far = render.call("far", "0.015625", "1e5,-1e5,65536")
      diff = differences(near, far)
      mean = diff.sum.to_f / diff.size
      assert_operator mean, :<, 3.0, "mean difference #{mean}"
      assert_operator diff.count { |d| d > 60 }, :<, diff.size / 200

      tiny = render.call("tiny", "1e-4", "1e5,-1e5,65536")
      refute tiny.blank?
    end
  end

  private

  # The OBJ text with one "vn" per face, the face's own (Newell) normal, and every corner naming it.
  def with_face_normals(text)
    positions = text.lines.grep(/\Av\s/).map { |line| line.split[1, 3].map(&:to_f) }
    normals = 0
    text.lines.map do |line|
      next line unless line.start_with?("f ")
      corners = line.split[1..].map { |corner| corner.split("/").first.to_i }
      normal = Triangulate.normalise(Triangulate.newell(corners.map { |corner| positions[corner - 1] }))
      normals += 1
      "vn #{normal.join(' ')}\nf #{corners.map { |corner| "#{corner}//#{normals}" }.join(' ')}\n"
    end.join
  end

  # Pixels whose centres lie inside the file's one polygon (even-odd), seen by the stand-in's
  # camera: the model turned to z-up and set on the ground as the stand-in sends it.
  def outline_mask(path, model, width, height)
    lines = File.readlines(path)
    positions = lines.grep(/\Av\s/).map { |line| line.split[1, 3].map(&:to_f) }
    corners = lines.grep(/\Af\s/).first.split[1..].map { |corner| corner.split("/").first.to_i - 1 }
    lift = HostStandin.lift(model)
    low, high = model.bounds
    eye, target, up = HostStandin.framing([[low[0], low[1], low[2] + lift], [high[0], high[1], high[2] + lift]])
    polygon = corners.map do |corner|
      x, y, z = positions[corner]
      project([x, -z, y + lift], eye, target, up, width, height)
    end
    Array.new(width * height) { |i| inside?(polygon, i % width + 0.5, i / width + 0.5) }
  end

  def project(point, eye, target, up, width, height)
    dot = ->(a, b) { a.zip(b).sum { |x, y| x * y } }
    unit = ->(a) { a.map { |c| c / Math.sqrt(dot.(a, a)) } }
    forward = unit.(target.zip(eye).map { |t, e| t - e })
    right = unit.(Triangulate.cross(forward, up))
    upward = Triangulate.cross(right, forward)
    offset = point.zip(eye).map { |p, e| p - e }
    depth = dot.(offset, forward)
    half = Math.tan(HostStandin::FIELD_OF_VIEW * Math::PI / 360)
    x = dot.(offset, right) / (depth * half * width / height)
    y = dot.(offset, upward) / (depth * half)
    [(x + 1) / 2 * width, (1 - y) / 2 * height]
  end

  def inside?(polygon, x, y)
    crossings = 0
    polygon.each_with_index do |(ax, ay), i|
      bx, by = polygon[(i + 1) % polygon.size]
      next if (ay > y) == (by > y)
      crossings += 1 if x < ax + (y - ay) * (bx - ax) / (by - ay)
    end
    crossings.odd?
  end

  # The mask grown by one pixel in each of the eight directions.
  def grow(mask, width, height)
    Array.new(mask.size) do |i|
      x = i % width
      y = i / width
      [-1, 0, 1].product([-1, 0, 1]).any? do |dx, dy|
        nx = x + dx
        ny = y + dy
        nx >= 0 && ny >= 0 && nx < width && ny < height && mask[ny * width + nx]
      end
    end
  end
end
