# A Wavefront OBJ reader for the host stand-in: what a modelling application would hold in memory
# before it syncs a scene. Polygons are fanned into triangles, negative indices count back from the
# latest element, missing normals are computed from the triangles, and materials take their colour
# from the MTL's Kd. The model is turned from OBJ's y-up into the host's z-up.
#
# Every fault in the file raises ObjModel::Error with a one-line message naming the line.

module ObjModel
  class Error < StandardError; end

  DEFAULT_COLOR = [0.7, 0.7, 0.7].freeze

  # One face of a mesh: the triangles of one group with one material. Corners are deduplicated
  # into points, each with a position, a normal and a texture coordinate (u, v, q).
  Face = Struct.new(:group, :material, :positions, :normals, :uvqs, :triangles)
  Mesh = Struct.new(:name, :faces)
  Model = Struct.new(:meshes, :materials, :warnings) do
    def triangle_count
      meshes.sum { |mesh| mesh.faces.sum { |face| face.triangles.size } }
    end

    # [min, max] corners over every point.
    def bounds
      points = meshes.flat_map { |mesh| mesh.faces.flat_map(&:positions) }
      [0, 1, 2].map { |axis| points.map { |point| point[axis] }.minmax }.transpose
    end
  end

  module_function

  def load(path)
    text = read_text(path)
    parse(text, File.dirname(path))
  end

  def read_text(path)
    bytes = File.binread(path)
    if bytes.start_with?("\xFE\xFF".b)
      bytes = bytes[2..].force_encoding(Encoding::UTF_16BE).encode(Encoding::UTF_8)
    elsif bytes.start_with?("\xFF\xFE".b)
      bytes = bytes[2..].force_encoding(Encoding::UTF_16LE).encode(Encoding::UTF_8)
    end
    bytes.force_encoding(Encoding::BINARY)
  rescue SystemCallError => e
    raise Error, "cannot read #{path}: #{e.message.sub(/ @ .*/, '')}"
  rescue EncodingError
    raise Error, "#{path} is not readable text"
  end

  def parse(text, folder = ".")
    positions = []
    texcoords = []
    normals = []
    materials = {}
    warnings = []
    builder = Builder.new
    text.each_line.with_index(1) do |raw, number|
      line = raw.sub(/#.*/, "").strip
      next if line.empty?
      keyword, *args = line.split(/\s+/)
      case keyword
      when "v" then positions << numbers(args, 3, number, "v").first(3)
      when "vt" then texcoords << (numbers(args, 1, number, "vt") + [0.0, 0.0]).first(3)
      when "vn" then normals << numbers(args, 3, number, "vn").first(3)
      when "f"
        raise Error, "line #{number}: a face needs at least three vertices" if args.size < 3
        corners = args.map do |token|
          refs = token.split("/", -1)
          raise Error, "line #{number}: bad face vertex \"#{token}\"" if refs.empty? || refs.size > 3 || refs[0].empty?
          [resolve(refs[0], positions.size, number, "vertex"),
           refs[1].to_s.empty? ? nil : resolve(refs[1], texcoords.size, number, "texture coordinate"),
           refs[2].to_s.empty? ? nil : resolve(refs[2], normals.size, number, "normal")]
        end
        builder.add_polygon(corners)
      when "o" then builder.start_mesh(args.join(" "))
      when "g" then builder.group = args.empty? ? "default" : args.join(" ")
      when "usemtl" then builder.material = args.join(" ")
      when "mtllib" then read_materials(args.join(" "), folder, materials, warnings)
      end
    end
    meshes = builder.meshes(positions, texcoords, normals)
    raise Error, "the model has no faces" if meshes.empty?
    used = meshes.flat_map { |mesh| mesh.faces.map(&:material) }.compact.uniq
    (used - materials.keys).each do |name|
      warnings << "material \"#{name}\" is not defined; it is drawn grey"
      materials[name] = DEFAULT_COLOR
    end
    Model.new(meshes, materials, warnings)
  end

  def numbers(args, count, number, keyword)
    raise Error, "line #{number}: \"#{keyword}\" needs #{count} numbers" if args.size < count
    args.map { |arg| number_prefix(arg) || raise(Error, "line #{number}: \"#{arg}\" is not a number") }
  end

  # Like strtod: the longest number at the start ("2." and "3.1+e2" read as 2.0 and 3.1).
  NUMBER = /\A[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/

  def number_prefix(text)
    match = NUMBER.match(text)
    match && match[0].sub(/\.(?=[eE]|\z)/, ".0").to_f
  end

  # OBJ counts from 1; negative indices count back from the latest element.
  def resolve(text, count, number, what)
    index = Integer(text, 10)
    resolved = index.negative? ? count + index : index - 1
    unless index != 0 && resolved >= 0 && resolved < count
      raise Error, "line #{number}: #{what} index #{index} is out of range (1 to #{count})"
    end
    resolved
  rescue ArgumentError
    raise Error, "line #{number}: bad #{what} index \"#{text}\""
  end

  # A missing library is no fault of the geometry: its materials are drawn grey.
  def read_materials(name, folder, materials, warnings)
    path = File.join(folder, name.tr("\\", "/"))
    unless File.file?(path)
      warnings << "material library #{name} not found"
      return
    end
    current = nil
    File.binread(path).each_line do |raw|
      keyword, *args = raw.sub(/#.*/, "").strip.split(/\s+/)
      case keyword
      when "newmtl"
        current = args.join(" ")
        materials[current] = DEFAULT_COLOR
      when "Kd"
        next unless current
        color = args.first(3).map { |arg| number_prefix(arg) }
        materials[current] = color.map { |c| c.clamp(0.0, 1.0) } if color.size == 3 && color.all?
      end
    end
  end

  # Collects polygons per mesh and per (group, material).
  class Builder
    attr_writer :group, :material

    def initialize
      @meshes = []
      @group = "default"
      @material = nil
      start_mesh("model")
    end

    def start_mesh(name)
      @current = [name, {}]
      @meshes << @current
    end

    def add_polygon(corners)
      (@current[1][[@group, @material]] ||= []) << corners
    end

    def meshes(positions, texcoords, normals)
      @meshes.filter_map do |name, faces|
        next if faces.empty?
        Mesh.new(name, faces.map { |(group, material), polygons|
          build_face(group, material, polygons, positions, texcoords, normals)
        })
      end
    end

    private

    def build_face(group, material, polygons, positions, texcoords, normals)
      computed = computed_normals(polygons, positions)
      face = Face.new(group, material, [], [], [], [])
      points = {}
      polygons.each do |corners|
        ids = corners.map do |corner|
          points[corner] ||= begin
            vertex, texcoord, normal = corner
            face.positions << to_z_up(positions[vertex])
            face.normals << to_z_up(normal ? normalise(normals[normal]) : computed[vertex])
            face.uvqs << (texcoord ? texcoords[texcoord] : [0.0, 0.0, 0.0])
            face.positions.size - 1
          end
        end
        (1...ids.size - 1).each { |i| face.triangles << [ids[0], ids[i], ids[i + 1]] }
      end
      face
    end

    # Area-weighted normals of the positions this face's triangles touch.
    def computed_normals(polygons, positions)
      sums = Hash.new { |hash, key| hash[key] = [0.0, 0.0, 0.0] }
      polygons.each do |corners|
        ids = corners.map(&:first)
        (1...ids.size - 1).each do |i|
          a, b, c = positions.values_at(ids[0], ids[i], ids[i + 1])
          n = cross(sub(b, a), sub(c, a))
          [ids[0], ids[i], ids[i + 1]].each { |id| sums[id] = add(sums[id], n) }
        end
      end
      sums.transform_values { |n| normalise(n) }
    end

    def to_z_up(vector)
      x, y, z = vector
      [x, -z, y]
    end

    def sub(a, b) = [a[0] - b[0], a[1] - b[1], a[2] - b[2]]
    def add(a, b) = [a[0] + b[0], a[1] + b[1], a[2] + b[2]]
    def cross(a, b) = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]

    def normalise(v)
      length = Math.sqrt(v[0]**2 + v[1]**2 + v[2]**2)
      length.positive? ? v.map { |c| c / length } : [0.0, 1.0, 0.0] # y-up's "up" before turning
    end
  end
end
