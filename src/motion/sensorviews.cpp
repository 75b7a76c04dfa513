#include "sensorviews.h"

#include <vector>

SensorViews::SensorViews(const Members& members) : m(members) {}

void SensorViews::setup(int imageWidth, int imageHeight, int viewWidth, int viewHeight) {
	pixelCount = imageWidth * imageHeight;
	// One vertex per pixel, at its centre; the views fetch positions and velocities by it.
	{
		std::vector<float> arrowVertices, pointVertices;
		arrowVertices.reserve(2 * size_t(pixelCount));
		pointVertices.reserve(3 * size_t(pixelCount));
		for (int y = 0; y < imageHeight; ++y) {
			for (int x = 0; x < imageWidth; ++x) {
				float cx = x + 0.5f, cy = y + 0.5f;
				arrowVertices.insert(arrowVertices.end(), {cx, cy});
				pointVertices.insert(pointVertices.end(), {cx, cy, 0.f});
			}
		}
		m.arrowVbo.setVertexData(arrowVertices.data(), 2, pixelCount, GL_STATIC_DRAW);
		m.pointCloudVbo.setVertexData(pointVertices.data(), 3, pixelCount, GL_STATIC_DRAW);
	}

	m.cam.setupPerspective(false, 60, 0.1f, 1000, ofVec2f(0, 0));
	m.cam.setDistance(6);
	m.cam.setPosition(0, 0, 6);
	// The mouse turns the view over the view area only: not over the column or the panels.
	m.cam.setControlArea(ofRectangle(0, 0, viewWidth, viewHeight));

	ofFbo::Settings settings;
	settings.width = viewWidth;
	settings.height = viewHeight;
	settings.numColorbuffers = 1;
	settings.internalformat = GL_RGBA;
	settings.useDepth = true;
	settings.numSamples = ofFbo::maxSamples();
	settings.minFilter = GL_LINEAR;
	settings.maxFilter = GL_LINEAR;
	m.viewFbo.allocate(settings);
	// Until the first 3-D view, the composite adds nothing.
	if (m.viewFbo.isAllocated()) {
		m.viewFbo.begin(false);
		ofClear(0, 0, 0, 0);
		m.viewFbo.end();
	}
}

void SensorViews::renderView(const ViewScene& scene) {
	// The camera sets the matrices; style changes end with the frame buffer.
	m.viewFbo.begin(false);
	ofClear(0, 0, 0, 1);
	ofDisableBlendMode();
	glPointSize(2);
	m.cam.begin(ofRectangle());

	ofDrawAxis(8);
	// The clip box of the 3-D pass, standing on the floor, in the current colour.
	const ofVec3f& box = scene.boxSize;
	ofNoFill();
	ofDrawBox(0, box.y / 2, 0, box.x, box.y, box.z);
	ofFill();

	ofEnableDepthTest();
	if (scene.pointCloud) {
		m.pointCloudShader.begin();
		m.pointCloudShader.setUniform1f("intensity", scene.intensity);
		m.pointCloudShader.setUniformTexture("tex", *scene.input, 0);
		m.pointCloudShader.setUniformTexture("pos3d_tex", *scene.position, 1);
		m.pointCloudVbo.draw(GL_POINTS, 0, pixelCount);
		m.pointCloudShader.end();
	}
	// Arrows are never hidden by points.
	glClear(GL_DEPTH_BUFFER_BIT);
	if (scene.velocityArrow) {
		m.arrowShader.begin();
		m.arrowShader.setUniformTexture("pos3d_tex", *scene.position, 0);
		m.arrowShader.setUniformTexture("vel3d_tex", *scene.velocity, 1);
		m.arrowVbo.draw(GL_POINTS, 0, pixelCount);
		m.arrowShader.end();
	}
	ofDisableDepthTest();

	m.cam.end();
	m.viewFbo.end();
}

void SensorViews::drawColumn(float x, float w, float h, int legendSize, float legendTop, const ColumnScene& scene) {
	ofDisableBlendMode();

	// The newest input image above the one before it.
	m.intensityShader.begin();
	m.intensityShader.setUniform1f("intensity", scene.intensity);
	m.intensityShader.setUniform1i("tex", 0);
	scene.currentInput->draw(x, 0, w, h);
	scene.previousInput->draw(x, h, w, h);
	m.intensityShader.end();

	if (!scene.velocityMap) return;
	// From here on the box outline and the composite of the views take white.
	ofSetColor(255);
	const ofTexture& flow = *scene.flow;
	if (!scene.colourWheel) {
		m.viewerShader.begin();
		m.viewerShader.setUniformTexture("tex", flow, 0);
		flow.draw(x, 2 * h, flow.getWidth() / 2, flow.getHeight() / 2);
		m.viewerShader.end();
		return;
	}
	m.wheelShader.begin();
	m.wheelShader.setUniformTexture("tex", flow, 0);
	m.wheelShader.setUniform1f("scale", scene.wheelScale);
	flow.draw(x, 2 * h, flow.getWidth() / 2, flow.getHeight() / 2);
	m.wheelShader.end();
	// The legend: any texture's quad carries the coordinates the wheel is drawn from.
	m.wheelLegendShader.begin();
	flow.draw(x + (w - legendSize) / 2, legendTop, legendSize, legendSize);
	m.wheelLegendShader.end();
}
