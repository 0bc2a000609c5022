# The picture of a headless server after the light changed is the one a window would show after the
# same passes: its exposure adapts with the passes rendered, not with the pictures saved. A host
# turns the fog on and off, round after round, and saves a picture each round; its last picture
# must be that of a fresh server shown the last scene alone.
require_relative "live_helper"

module LightRounds
  FOG_ON = [true, 10.0, 100.0, 0.8, 0.8, 0.9].freeze
  FOG_OFF = [false, 10.0, 100.0, 0.8, 0.8, 0.9].freeze
  PASS_TIME = /\b(?:Fractional pass|Pass) \d+: ([\d.]+) ms/
  # The exposure follows the light at 4 per second: after this long it has all but arrived.
  SETTLE_SECONDS = 2.0

  private

  # Until the passes logged from now on took `SETTLE_SECONDS` between them.
  def render_for_a_while
    offset = File.size(@options.server_log)
    limit = deadline
    loop do
      text = File.open(@options.server_log, "rb") { |f| f.seek(offset); f.read }
      break if text.scan(PASS_TIME).sum { |(ms)| ms.to_f } >= SETTLE_SECONDS * 1000.0
      raise HostStandin::Failure, "no passes after the light changed" if now > limit
      sleep 0.05
    end
  end

  def fog(state)
    raise HostStandin::Failure, "the fog was refused" unless @api.update_fog(*state)
  end
end

# Fog off and on for `rounds` rounds, a picture each round but the last; the run's own picture is
# the last round's.
class FogRounds < HostStandin::Session
  include LightRounds

  def initialize(options, model, rounds:, picture_every: 1)
    super(options, model)
    @rounds = rounds
    @picture_every = picture_every
    @saved = 0
  end

  attr_reader :saved

  private

  # The passes are counted by their time, not their number.
  def wait_for_passes
    render_for_a_while
    @rounds.times do |round|
      fog(round.even? ? FOG_ON : FOG_OFF)
      render_for_a_while
      next if round == @rounds - 1 || ((round + 1) % @picture_every).nonzero?
      take_picture
      @saved += 1
    end
  end
end

# The last scene of the rounds in a fresh server, with no picture before its own.
class FogOnce < HostStandin::Session
  include LightRounds

  def initialize(options, model, state)
    super(options, model)
    @state = state
  end

  private

  def wait_for_passes
    render_for_a_while
    fog(@state)
    render_for_a_while
  end
end

class ExposureAfterLightChangesTest < Minitest::Test
  include LiveHelper

  MODEL = "#{MODELS}/OBJ/spider.obj"
  ROUNDS = 11
  # Mean grey 0-1; the two pictures differ in their noise alone.
  TOLERANCE = 0.02

  def mean_grey(path)
    picture = PngCheck.read(path)
    picture.pixels.sum { |p| p[0] + p[1] + p[2] } / (3.0 * 255.0 * picture.pixels.size)
  end

  def options(dir, name)
    # The frame never ends on its own: the passes go on while the exposure settles.
    options_for(MODEL, File.join(dir, name), "96x72", HostStandin::MAX_PASSES)
  end

  def test_pictures_saved_between_light_changes_leave_the_last_one_as_a_fresh_server_shows_it
    Dir.mktmpdir do |dir|
      model = ObjModel.load(MODEL)
      every = FogRounds.new(options(dir, "every"), model, rounds: ROUNDS)
      rounds = mean_grey(every.run)
      assert_equal ROUNDS - 1, every.saved
      seldom = FogRounds.new(options(dir, "seldom"), model, rounds: ROUNDS, picture_every: 3)
      fewer = mean_grey(seldom.run)
      assert_equal 3, seldom.saved
      # Eleven rounds end with the fog on.
      fresh = mean_grey(FogOnce.new(options(dir, "fresh"), model, LightRounds::FOG_ON).run)
      clear = mean_grey(FogOnce.new(options(dir, "clear"), model, LightRounds::FOG_OFF).run)
      figures = format("rounds %.3f, fewer pictures %.3f, fresh %.3f, without fog %.3f", rounds, fewer, fresh, clear)
      # The fog changes the picture far more than the tolerance: the comparison means something.
      assert_operator (fresh - clear).abs, :>, 5 * TOLERANCE, figures
      assert_in_delta fresh, rounds, TOLERANCE, figures
      assert_in_delta fresh, fewer, TOLERANCE, figures
    end
  end
end
