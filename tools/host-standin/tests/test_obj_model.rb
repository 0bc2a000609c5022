# The stand-in's OBJ reader and its pass watcher, on small fixtures and on the packaged models.
require "minitest/autorun"
require "tmpdir"
require_relative "../obj_model"
require_relative "../pass_watch"

class ObjModelTest < Minitest::Test
  def parse(text, folder = ".")
    ObjModel.parse(text.b, folder)
  end

  def test_polygons_are_fanned_and_negative_indices_count_back
    model = parse(<<~OBJ)
      v 0 0 0
      v 1 0 0
      v 1 1 0
      v 0 1 0
      v -1 0.5 0
      f 1 2 3 4 5
      f -5 -4 -3
    OBJ
    face = model.meshes.first.faces.first
    assert_equal [[0, 1, 2], [0, 2, 3], [0, 3, 4], [0, 1, 2]], face.triangles
    assert_equal 5, face.positions.size
    assert_equal 4, model.triangle_count
  end

  def test_axes_turn_from_y_up_to_z_up
    model = parse("v 1 2 3\nv 4 5 6\nv 7 8 10\nvn 0 1 0\nf 1//1 2//1 3//1\n")
    face = model.meshes.first.faces.first
    assert_equal [1.0, -3.0, 2.0], face.positions.first
    assert_equal [0.0, -0.0, 1.0], face.normals.first
  end

  def test_missing_normals_are_computed_from_the_triangles
    # A floor quad facing +y in the file: up (+z) once turned.
    model = parse("v 0 0 0\nv 0 0 1\nv 1 0 1\nv 1 0 0\nf 1 2 3 4\n")
    model.meshes.first.faces.first.normals.each do |normal|
      assert_in_delta 0.0, normal[0]
      assert_in_delta 0.0, normal[1]
      assert_in_delta 1.0, normal[2]
    end
  end

  def test_corners_with_different_attributes_become_different_points
    model = parse("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 1\nf 1/1 2/1 3/1\nf 1/2 3/1 2/1\n")
    face = model.meshes.first.faces.first
    assert_equal 4, face.positions.size
    assert_equal [1.0, 1.0, 0.0], face.uvqs[3]
  end

  def test_a_face_per_group_and_material_with_colours_from_kd
    Dir.mktmpdir do |dir|
      File.write(File.join(dir, "colours.mtl"), "newmtl red\nKd 1 0 0\nnewmtl plain\nKa 1 1 1\n")
      model = parse(<<~OBJ, dir)
        mtllib colours.mtl
        v 0 0 0
        v 1 0 0
        v 0 1 0
        g body
        usemtl red
        f 1 2 3
        g arm
        usemtl plain
        f 1 2 3
        g body
        usemtl red
        f 3 2 1
        usemtl missing
        f 1 3 2
      OBJ
      faces = model.meshes.first.faces
      assert_equal [%w[body red], %w[arm plain], %w[body missing]], faces.map { |f| [f.group, f.material] }
      assert_equal 2, faces.first.triangles.size
      assert_equal [1.0, 0.0, 0.0], model.materials["red"]
      assert_equal ObjModel::DEFAULT_COLOR, model.materials["plain"]
      assert_equal ObjModel::DEFAULT_COLOR, model.materials["missing"]
      assert_equal 1, model.warnings.size
    end
  end

  def test_objects_become_meshes
    model = parse("v 0 0 0\nv 1 0 0\nv 0 1 0\no a\nf 1 2 3\no b\nf 1 2 3\nf 1 3 2\no empty\n")
    assert_equal %w[a b], model.meshes.map(&:name)
    assert_equal [1, 2], model.meshes.map { |mesh| mesh.faces.first.triangles.size }
  end

  def test_numbers_read_like_strtod
    model = parse("v 2. +3.0 -1e2\nv 1E2 2.e1 3.1+e2\nv .5 0 0\nf 1 2 3\n")
    assert_equal [[2.0, 100.0, 3.0], [100.0, -3.1, 20.0], [0.5, -0.0, 0.0]], model.meshes.first.faces.first.positions
  end

  ERRORS = [
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", "line 4: vertex index 4 is out of range (1 to 3)"],
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "line 4: vertex index 0 is out of range (1 to 3)"],
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf -4 1 2\n", "line 4: vertex index -4 is out of range (1 to 3)"],
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1 2/1 3/1\n", "line 4: texture coordinate index 1 is out of range (1 to 0)"],
    ["v 0 0 0\nv 1 0 0\nf 1 2\n", "line 3: a face needs at least three vertices"],
    ["v 0 0 0\nf\n", "line 2: a face needs at least three vertices"],
    ["v 0 zero 0\n", "line 1: \"zero\" is not a number"],
    ["v 0 0\n", "line 1: \"v\" needs 3 numbers"],
    ["v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 x 3\n", "line 4: bad vertex index \"x\""],
    ["", "the model has no faces"],
    ["v 0 0 0\nv 1 1 1\nl 1 2\np 1\n", "the model has no faces"]
  ].freeze

  def test_faults_name_their_line
    ERRORS.each do |text, message|
      error = assert_raises(ObjModel::Error, text.inspect) { parse(text) }
      assert_equal message, error.message
    end
  end

  def test_unreadable_files
    Dir.mktmpdir do |dir|
      assert_match(/\Acannot read #{Regexp.escape(dir)}\/none.obj: No such file or directory\z/,
                   assert_raises(ObjModel::Error) { ObjModel.load(File.join(dir, "none.obj")) }.message)
      assert_match(/\Acannot read #{Regexp.escape(dir)}: Is a directory\z/,
                   assert_raises(ObjModel::Error) { ObjModel.load(dir) }.message)
    end
  end

  def test_utf16_files_are_read
    Dir.mktmpdir do |dir|
      path = File.join(dir, "wide.obj")
      File.binwrite(path, "\xFE\xFF".b + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n".encode(Encoding::UTF_16BE).b)
      assert_equal 1, ObjModel.load(path).triangle_count
    end
  end

  MODELS = "/usr/share/assimp/models"

  def test_packaged_models
    skip "assimp-testmodels is not installed" unless Dir.exist?(MODELS)
    spider = ObjModel.load("#{MODELS}/OBJ/spider.obj")
    assert_equal 1, spider.meshes.size
    assert_equal 19, spider.meshes.first.faces.size
    assert_equal 1368, spider.triangle_count
    assert_equal [0.827451, 0.792157, 0.772549], spider.materials["Skin"]
    assert_equal 3732, ObjModel.load("#{MODELS}/OBJ/WusonOBJ.obj").triangle_count
    %w[empty.obj malformed.obj malformed2.obj].each do |name|
      assert_raises(ObjModel::Error, name) { ObjModel.load("#{MODELS}/invalid/#{name}") }
    end
  end
end

class PassWatchTest < Minitest::Test
  def test_counts_full_passes_only
    log = "Waiting for Hexloft RPC\nFractional pass 1: 2.00 ms\nPass 1: 3.00 ms\nPass 2: 3.10 ms (frame 4.0 ms)\n"
    assert_equal 2, PassWatch.passes_finished(log)
    assert_equal 0, PassWatch.passes_finished("Fractional pass 3: 1 ms\nPasses: 5\n")
    assert_equal 7, PassWatch.passes_finished("pass 7 done\n", /pass (\d+) done/)
  end

  def test_follower_reads_what_was_added_and_waits_for_whole_lines
    Dir.mktmpdir do |dir|
      path = File.join(dir, "server.log")
      follower = PassWatch::LogFollower.new(path)
      assert_equal 0, follower.passes
      File.write(path, "Pass 1: 1 ms\nPass 1")
      assert_equal 1, follower.passes
      File.write(path, "2: 1 ms\n", mode: "a")
      assert_equal 12, follower.passes
      File.write(path, "Pass 3: 1 ms\n", mode: "a")
      assert_equal 12, follower.passes
    end
  end
end
