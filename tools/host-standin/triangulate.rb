# Polygons into triangles as a modelling application exports them: by ear clipping, so that a
# concave polygon keeps its shape. A polygon may touch itself along a cut (a ring drawn as one
# polygon that runs out along an edge and back), as exporters write polygons with holes; holes given
# apart are not supported. Triangles keep the polygon's winding.

module Triangulate
  module_function

  def sub(a, b) = [a[0] - b[0], a[1] - b[1], a[2] - b[2]]
  def cross(a, b) = [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]

  # The polygon's normal by Newell's method, its length twice the polygon's area; sound for concave
  # and slightly bent polygons.
  def newell(points)
    normal = [0.0, 0.0, 0.0]
    points.each_with_index do |a, i|
      b = points[(i + 1) % points.size]
      normal[0] += (a[1] - b[1]) * (a[2] + b[2])
      normal[1] += (a[2] - b[2]) * (a[0] + b[0])
      normal[2] += (a[0] - b[0]) * (a[1] + b[1])
    end
    normal
  end

  def normalise(v)
    length = Math.sqrt(v[0]**2 + v[1]**2 + v[2]**2)
    length.positive? ? v.map { |c| c / length } : [0.0, 1.0, 0.0] # y-up's "up" before turning
  end

  # Index triples into `points` (3D) covering the polygon.
  def polygon(points)
    count = points.size
    return [[0, 1, 2]] if count == 3
    flat, orientation, tolerance = plane(points)
    return fan(count) unless flat
    return quad(flat, orientation, tolerance) if count == 4
    EarClipper.new(flat, orientation, tolerance).triangles
  end

  # The polygon seen along its normal's largest axis (the two axes that stay keep the polygon's
  # handedness), which way it turns seen so, and the area below which a turn counts as none; nil
  # for a polygon with no area at all.
  def plane(points)
    normal = newell(points)
    axis = (0..2).max_by { |i| normal[i].abs }
    return nil if normal[axis].zero?

    first, second = [[1, 2], [2, 0], [0, 1]][axis]
    flat = points.map { |p| [p[first], p[second]] }
    orientation = normal[axis].positive? ? 1.0 : -1.0
    xs, ys = flat.transpose
    size = [xs.max - xs.min, ys.max - ys.min].max
    [flat, orientation, size * size * 1e-12]
  end

  def fan(count)
    (1...count - 1).map { |i| [0, i, i + 1] }
  end

  # Most polygons are quads: the ear clipper's one cut, the same corner chosen by the same tests,
  # without its lists and blocks (a model of a million quads spent a quarter of its reading there).
  def quad(flat, orientation, tolerance)
    at = (0..3).find { |corner| quad_ear?(flat, corner, orientation, tolerance) }
    at ||= (0..3).max_by { |corner| quad_turn(flat, (corner + 3) % 4, corner, (corner + 1) % 4, orientation) }
    QUAD_CUTS[at]
  end

  # The triangles of a quad cut at each corner: the ear, then the rest.
  QUAD_CUTS = [[[3, 0, 1], [1, 2, 3]], [[0, 1, 2], [0, 2, 3]], [[1, 2, 3], [0, 1, 3]], [[2, 3, 0], [0, 1, 2]]]
              .map { |cut| cut.map(&:freeze).freeze }.freeze

  def quad_turn(flat, a, b, c, orientation)
    pa = flat[a]
    pb = flat[b]
    pc = flat[c]
    ((pb[0] - pa[0]) * (pc[1] - pa[1]) - (pb[1] - pa[1]) * (pc[0] - pa[0])) * orientation
  end

  # Whether the corner is an ear: it turns the quad's way, and the fourth corner is not on or inside
  # its triangle (or lies where one of its corners does).
  def quad_ear?(flat, b, orientation, tolerance)
    a = (b + 3) % 4
    c = (b + 1) % 4
    return false unless quad_turn(flat, a, b, c, orientation) > tolerance
    d = (b + 2) % 4
    return true if flat[d] == flat[a] || flat[d] == flat[b] || flat[d] == flat[c]
    !(quad_turn(flat, a, b, d, orientation) >= -tolerance && quad_turn(flat, b, c, d, orientation) >= -tolerance &&
      quad_turn(flat, c, a, d, orientation) >= -tolerance)
  end

  class EarClipper
    def initialize(flat, orientation, tolerance)
      @flat = flat
      @orientation = orientation
      @tolerance = tolerance
    end

    def triangles
      remaining = (0...@flat.size).to_a
      result = []
      while remaining.size > 3
        at = find_ear(remaining) || best_corner(remaining)
        result << corner(remaining, at)
        remaining.delete_at(at)
      end
      result << remaining
    end

    private

    def corner(remaining, at)
      [remaining[at - 1], remaining[at], remaining[(at + 1) % remaining.size]]
    end

    # Twice the signed area of a, b, c, positive when they turn as the polygon does.
    def turn(a, b, c)
      pa = @flat[a]
      pb = @flat[b]
      pc = @flat[c]
      ((pb[0] - pa[0]) * (pc[1] - pa[1]) - (pb[1] - pa[1]) * (pc[0] - pa[0])) * @orientation
    end

    def same_place?(a, b)
      @flat[a] == @flat[b]
    end

    # A corner that turns the polygon's way with no other corner on or inside its triangle. Corners
    # at the same place as the triangle's own (the two sides of a cut) do not count.
    def find_ear(remaining)
      remaining.each_index.find do |at|
        a, b, c = corner(remaining, at)
        next false unless turn(a, b, c) > @tolerance
        remaining.none? do |p|
          next false if [a, b, c].any? { |q| same_place?(p, q) }
          turn(a, b, p) >= -@tolerance && turn(b, c, p) >= -@tolerance && turn(c, a, p) >= -@tolerance
        end
      end
    end

    # No ear in a polygon that crosses itself, or in one worn down to nothing: the corner that turns
    # most the polygon's way goes, so that the loop always ends.
    def best_corner(remaining)
      remaining.each_index.max_by { |at| turn(*corner(remaining, at)) }
    end
  end
end
