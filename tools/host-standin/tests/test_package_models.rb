# Every OBJ model of Debian's assimp-testmodels through the stand-in and the real server: each one
# renders a picture, or the run ends with one line and exit status 1.
require_relative "live_helper"

class PackageModelsTest < Minitest::Test
  include LiveHelper

  # Models with nothing to render, and the package's deliberately broken ones.
  REFUSED = {
    "OBJ/point_cloud.obj" => "the model has no faces",
    "OBJ/testline.obj" => "the model has no faces",
    "OBJ/testpoints.obj" => "the model has no faces",
    "invalid/empty.obj" => "the model has no faces",
    "invalid/malformed.obj" => "line 23: vertex index 12 is out of range (1 to 8)",
    "invalid/malformed2.obj" => "line 23: a face needs at least three vertices"
  }.freeze

  def setup
    models_installed
    wait_for_ports
  end

  def test_every_obj_model_renders_or_ends_with_one_line
    models = Dir.glob("**/*.{obj,OBJ}", base: MODELS).sort
    assert_operator models.size, :>=, 20
    outcomes = {}
    Dir.mktmpdir do |dir|
      models.each_with_index do |name, index|
        settings = File.join(dir, index.to_s)
        out, err, status = run_standin(File.join(MODELS, name), settings, dir, size: "48x36", passes: 1)
        lines = err.lines.reject { |line| line.start_with?("host-standin: warning:") }
        if status.success?
          assert_empty lines, name
          picture = PngCheck.read(out.chomp)
          assert_equal [48, 36], [picture.width, picture.height], name
          refute picture.uniform?, name
          outcomes[name] = :rendered
        else
          assert_equal 1, status.exitstatus, "#{name}: #{err}"
          assert_empty out, name
          assert_equal 1, lines.size, "#{name}: #{err}"
          outcomes[name] = lines.first.chomp.delete_prefix("host-standin: ")
        end
        # Whatever happened, the started server has gone and let go of the ports.
        assert Ports.wait_until_free(10), "#{name}: the server still holds the ports"
      end
    end
    refused = outcomes.reject { |_, outcome| outcome == :rendered }
    assert_equal REFUSED.select { |name, _| models.include?(name) }, refused
  end
end
